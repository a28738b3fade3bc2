#pragma once

#include <QString>

#include <map>

// File extensions (lower case, without the dot) and the media types they are served as. The
// lookup is exact: "JPG" is not "jpg".
class ContentTypes {
public:
    static const std::map<QString, QString>& contentTypeMap();
};

#include "transfer/LFile.h"

void LFile::setByteArray(const QByteArray& v) {
    byteArray = v;
    type = BYTE_ARRAY;
}

void LFile::setIsDirectory(bool v) {
    directory = v;
    if (v)
        fileType = FILE_TYPE_FOLDER;
}

#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <functional>

class Request;
class Response;
class WindowEvents;
struct zip_t;

// The file routes of the web page: browsing the PC's folders, single files with ranges,
// uploads to this PC and ZIP archives of files, folders and pictures.
namespace WebFiles {

// The receive folder's "网页收到的文件/" and its ".cache" folder of archives.
QString webUploadFolder();
QString archiveFolder();

void files(Request* request, Response* response); // "/files"
void file(Request* request, Response* response);  // "/file/*"
// The upload's card goes to `events`.
void uploadFile(WindowEvents& events, Request* request, Response* response); // "/uploadFile"
void compressFiles(Request* request, Response* response);                    // "/compressFiles"
void compressMedias(Request* request, Response* response);                   // "/compressMedias"
void downloadZipFile(Request* request, Response* response);                  // "/downloadZipFile/*"

// Adds `path` to the archive under its path relative to `base`, with "/" separators: a file as
// one entry, a folder as the files below it (hidden entries left out, links to folders not
// followed, an empty folder adds nothing); anything else adds nothing. A file that cannot be
// read gives an empty or short entry. `mayAdd`, when given, is asked before every file and
// piece with the bytes about to go in, and a no gives the archive up. False when the archive
// itself could not be written or was given up.
using MayAdd = std::function<bool(qint64 more)>;
bool composeZip(zip_t* zip, const QString& base, const QString& path, const MayAdd& mayAdd = {});

// The request's body as a JSON object: an empty one when the body is not one.
QJsonObject bodyObject(Request* request);
// `object` as compact JSON, labelled as such.
void writeJson(Response* response, const QJsonObject& object);

} // namespace WebFiles

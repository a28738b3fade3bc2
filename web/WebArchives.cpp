#include "web/WebFiles.h"

#include "http/Response.h"

// Placeholder bodies until the archive layer lands: the routes answer "not found".
namespace WebFiles {

void compressFiles(Request*, Response* response) {
    response->write404();
}

void compressMedias(Request*, Response* response) {
    response->write404();
}

void downloadZipFile(Request*, Response* response) {
    response->write404();
}

} // namespace WebFiles

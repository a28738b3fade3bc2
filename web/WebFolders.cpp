#include "web/WebFiles.h"

#include "http/Response.h"

// Placeholder body until the folder listing lands.
namespace WebFiles {

void files(Request*, Response* response) {
    response->write404();
}

} // namespace WebFiles

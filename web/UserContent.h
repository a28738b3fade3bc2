#pragma once

#include <QString>

class Response;

// The answers that carry what a user keeps on the PC (files, archives, pictures) must never run
// as a page of the service's origin, where a file from anyone would read everything the service
// serves. The service's own page gets a policy that lets it load only from that origin.
namespace UserContent {

// Whether a browser given this content type would run it as a page or a script.
bool runsAsPage(const QString& contentType);

// The fields for a user's file named `name` (the name decides its content type): no sniffing,
// no scripts; what would run as a page comes as an attachment instead. Pictures, sound, video
// and PDF stay inline for the page's viewer.
void mark(Response& response, const QString& name);

// The policy of the service's own page, whose channel goes to `host` (the request's Host).
QString pagePolicy(const QString& host);

} // namespace UserContent

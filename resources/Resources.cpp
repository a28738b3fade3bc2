// The resources of this library are compiled in through Qt's resource objects; this file only
// gives the library a translation unit of its own.
namespace corvane_resources {
int anchor = 0;
}

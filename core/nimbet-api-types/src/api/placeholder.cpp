// Service models live in this library.
namespace nimbet::api {
int models_version() { return 2; }
}

/*
 * Opens a shared library and fills a table of typed function pointers from its exports. load() has
 * to succeed before callers rely on the table, and the destructor closes whatever handle is held.
 */
#include "testkit/library.hpp"

#include <dlfcn.h>

namespace quorvel::testkit {

namespace {
// F is deduced from the field being filled, so the cast yields the type declared for that export.
template <typename F>
bool bind(void* handle, const char* name, F& target, std::string& error) {
  target = reinterpret_cast<F>(dlsym(handle, name));
  if (!target) error = std::string("missing export ") + name;
  return target != nullptr;
}
}  // namespace

bool Library::load(const std::string& path, std::string& error) {
  // The library keeps its handle registry until the process ends; keeping the image
  // mapped after dlclose lets leak checkers still see that memory as reachable.
  handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* message = dlerror();
    error = message ? message : "dlopen failed";
    return false;
  }
  // The chain stops at the first missing export, so error names that one and later fields keep
  // their old values. The handle stays open until the destructor.
  return bind(handle, "barcode_abi_version", abi_version, error) &&
         bind(handle, "barcode_capabilities", capabilities, error) &&
         bind(handle, "barcode_mode", mode, error) && bind(handle, "quorvel_create", create, error) &&
         bind(handle, "quorvel_destroy", destroy, error) && bind(handle, "barcode_scan", scan, error) &&
         bind(handle, "barcode_scan_with_options", scan_with_options, error) &&
         bind(handle, "barcode_scan_formats", scan_formats, error) &&
         bind(handle, "barcode_result_info", result_info, error) &&
         bind(handle, "barcode_result_read", result_read, error) &&
         bind(handle, "barcode_result_copy_text", result_copy_text, error) &&
         bind(handle, "barcode_result_copy_json", result_copy_json, error) &&
         bind(handle, "barcode_result_destroy", result_destroy, error);
}

// With glibc a null handle means RTLD_DEFAULT and would search the whole process, hence the test.
void* Library::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

Library::~Library() {
  if (handle) dlclose(handle);
}

}  // namespace quorvel::testkit

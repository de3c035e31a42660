#pragma once
// Loads one tier library at run time and resolves its C interface, as a host does.
#include <string>

#include "quorvel.h"

namespace quorvel::testkit {

struct Library {
  void* handle = nullptr;
  decltype(&barcode_abi_version) abi_version = nullptr;
  decltype(&barcode_capabilities) capabilities = nullptr;
  decltype(&barcode_mode) mode = nullptr;
  decltype(&quorvel_create) create = nullptr;
  decltype(&quorvel_destroy) destroy = nullptr;
  decltype(&barcode_scan) scan = nullptr;
  decltype(&barcode_scan_with_options) scan_with_options = nullptr;
  decltype(&barcode_scan_formats) scan_formats = nullptr;
  decltype(&barcode_result_info) result_info = nullptr;
  decltype(&barcode_result_read) result_read = nullptr;
  decltype(&barcode_result_copy_text) result_copy_text = nullptr;
  decltype(&barcode_result_copy_json) result_copy_json = nullptr;
  decltype(&barcode_result_destroy) result_destroy = nullptr;

  // Loads the library at path; on failure returns false and fills error.
  bool load(const std::string& path, std::string& error);
  // Looks up any other symbol (nullptr when absent).
  void* symbol(const char* name) const;
  ~Library();
};

}  // namespace quorvel::testkit

// Included first into core start of the whole-program test's build of the program: the service address
// is read at start from NIMBET_E2E_SERVICE (the local double's https://127.0.0.1:PORT), so that the test
// picks any free port. The program proper keeps the address of its build.
#pragma once

#include <glib.h>

#include <string>

namespace nimbet::e2e {

inline std::string service_base_url() {
  const char* address = g_getenv("NIMBET_E2E_SERVICE");
  if (!address || !*address) g_error("NIMBET_E2E_SERVICE gives this test build no service address");
  return address;
}

}  // namespace nimbet::e2e

#undef NIMBET_API_BASE_URL
#define NIMBET_API_BASE_URL ::nimbet::e2e::service_base_url()

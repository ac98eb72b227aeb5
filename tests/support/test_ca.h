#pragma once
// A certificate authority made afresh for one test run, and a certificate
// for 127.0.0.1 and localhost that it signed. The PEM files live in a
// temporary folder for the object's life: the server loads the certificate
// and key, a client trusts the authority's file (HttpClientOptions::ca_file,
// TLS_CA_FILE) and nothing else does.

#include <filesystem>

#include "support/temp_dir.h"

namespace kestrova::testing {

class TestCa {
 public:
  // Throws std::runtime_error when OpenSSL cannot make or write them.
  TestCa();

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& certificate_file() const { return certificate_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  TempDir dir_;
  std::filesystem::path ca_file_ = dir_ / "ca.pem";
  std::filesystem::path certificate_file_ = dir_ / "server.pem";
  std::filesystem::path key_file_ = dir_ / "server.key";
};

}  // namespace kestrova::testing

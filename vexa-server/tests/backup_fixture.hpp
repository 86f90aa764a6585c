#pragma once

// Project packages made by hand for the tests of the package reader and
// writer: a manifest that lists the project entries of a list of ZIP items
// with their true checksums, and the archive of that manifest and the items.

#include <string>
#include <vector>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-server/src/backup/package.hpp"

namespace vexa::server::testing {

using vexa::testing::build_zip;
using vexa::testing::item;
using vexa::testing::ZipItem;

// A manifest of this format that lists every item whose name begins with
// "project/" (as named, backslashes and all).
inline vexa::server::backup::PackageManifest manifest_listing(const std::vector<ZipItem>& items) {
  vexa::server::backup::PackageManifest m;
  m.format = vexa::server::backup::kPackageFormat;
  m.format_version = vexa::server::backup::kPackageFormatVersion;
  m.app_version = "0.2.0";
  m.created_at = "2026-12-17T09:02:03+08:00";
  m.kind = vexa::server::backup::BackupKind::kManual;
  for (const ZipItem& i : items) {
    if (i.name.starts_with(vexa::server::backup::kProjectPrefix))
      m.files.push_back({i.name, i.data.size(), core::sha256_hex(i.data)});
  }
  return m;
}

inline ZipItem manifest_item(const vexa::server::backup::PackageManifest& m) {
  return item(std::string(vexa::server::backup::kManifestEntry), vexa::server::backup::manifest_text(m));
}

// manifest.json listing the items, then the items.
inline std::string package_of(const std::vector<ZipItem>& items) {
  std::vector<ZipItem> all{manifest_item(manifest_listing(items))};
  all.insert(all.end(), items.begin(), items.end());
  return build_zip(all);
}

}  // namespace vexa::server::testing

#pragma once
// The program's resources: dialog templates, the string table, the icon and the
// version record.

#include <string>
#include <string_view>

#include "platform/window/DialogTemplate.h"

namespace res {

// nullptr for an unknown ID.
const platform::DialogTemplate* FindDialog(int id);
// Empty for an unknown ID.
std::string LoadString(int id);
// The icon as XPM rows (32 x 32, 16 colours); nullptr for an unknown ID.
const char* const* IconXpm(int id);

struct VersionRecord {
  std::string_view fileVersion;     // "1.0.0.0"
  std::string_view displayVersion;  // "1.00"
  std::string_view fileDescription;
  std::string_view internalName;
  std::string_view productName;
  std::string_view originalFilename;
  std::string_view companyName;
  std::string_view legalCopyright;
};

const VersionRecord& Version();

}  // namespace res

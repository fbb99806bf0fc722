// What the program says about itself: its version and maker, as the
// program file's version information gives them, set as the application's
// metadata and printed by `quillon --version`.
#pragma once

#include <QString>

namespace quillon {

// File and product version.
inline constexpr const char* ProductVersion = QUILLON_VERSION;
inline constexpr const char* CompanyName = "Halvorn Corp.";
inline constexpr const char* ProductName = "Halvorn Quillon";

// Sets the application's name ("quillon"), version, organisation and
// display name. May run before the application object exists.
void SetApplicationMetadata();

// The text of `quillon --version`: "quillon 1.0.0.0", then the product and
// the company, each line ending with a line feed.
QString VersionText();

}  // namespace quillon

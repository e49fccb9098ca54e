// The application identifier: the reverse-domain name that names the data folder, the secret
// store's service and the single-instance files. Its one definition is the build's OVIDRA_APP_ID,
// handed to every target that links ovidra_common_folders.
#pragma once

#include <string_view>

namespace ovidra::folders {

inline constexpr std::string_view kApplicationIdentifier = OVIDRA_APP_ID;

}  // namespace ovidra::folders

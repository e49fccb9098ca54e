// Moving the tokens of an earlier release's cleartext token file into the secret store.
//
// import_legacy_tokens reads the file (a TokenState JSON object), stores it unless the store
// already holds a token state (the newer one wins), lets the running state use it, and removes
// the cleartext file. A file that holds no valid token state is removed as well: it can never be
// used and must not stay readable. A store that refuses the tokens is an error and the file
// stays, so the next start tries again. Start-up, main thread.
#pragma once

#include <filesystem>
#include <system_error>

#include "cloud/cloud_state.h"

namespace ovidra::cloud115 {

std::error_code import_legacy_tokens(Cloud115State& state, const std::filesystem::path& legacy_token_file);

}  // namespace ovidra::cloud115

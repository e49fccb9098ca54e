// The TMDB credential as the user pastes it: normalising, saving unverified, and the test that
// finds out whether it is a v3 API key or a v4 read access token.
//
// The credential is kept by the library store in the secret store, never in tmdb.json and never
// in a message or log. test_tmdb_api_key asks "/configuration" at most twice, one after the
// other, each within the access's time limit: first with the credential as "api_key" (v3), then,
// only if that did not succeed, as a bearer token (v4); only a success writes the settings
// (verified, with the mode that worked). A failed test leaves the stored settings alone.
// Blocking; any thread.
#pragma once

#include <string>
#include <string_view>

#include "library/store/library_store.h"
#include "library/tmdb/tmdb_request.h"

namespace ovidra::library {

std::string normalize_tmdb_credential(std::string_view pasted);

Outcome<TmdbStatus> save_tmdb_api_key(const StoreLocation& store, std::string_view pasted);
Outcome<TmdbStatus> test_tmdb_api_key(const TmdbAccess& access, const StoreLocation& store, std::string_view pasted);

}  // namespace ovidra::library

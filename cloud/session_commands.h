// Ending or re-establishing the sign-in: logout_115 deletes every stored credential (secret-store
// items and profile file), empties the caches and answers "signedOut"; restore_115_session checks
// the tokens in memory and in the secret store, renews them when due, reads the profile when none
// is known and answers "signedIn", or a snapshot asking for a new QR login when the stored
// credentials no longer work. Both hold refresh_lock throughout and the cross-process lock from
// their lock step on; a pending QR login of this process lends its hold, so neither is blocked by
// it (logout then ends that login). Blocking; task threads.
#pragma once

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

Outcome<SessionSnapshot> restore_115_session(Cloud115State& state);
Outcome<SessionSnapshot> logout_115(Cloud115State& state);

}  // namespace ovidra::cloud115

// The shell's own command bodies: greet, get_migration_status, take_open_arguments and
// exit_application.
//
//   greet {name}            "Hello, <name>! " and a closing sentence.
//   get_migration_status    the client's self-description: schemaVersion 1, client, generatedAt
//                           (Unix seconds, also stored in last_migration_report_at) and the six
//                           feature areas with their state and owner. clock_unavailable (false)
//                           when the wall clock reads before 1970; runtime_state_unavailable
//                           (true) when last_migration_report_at is poisoned.
//   take_open_arguments     the pending open arguments, once; then [] until new ones arrive.
//   exit_application        ends the program with status 0; the call is never answered.
// All four are synchronous (main thread). `state` is the program's record and `clock` is read by
// get_migration_status; both must outlive the bodies.
#pragma once

#include "common/command/command_body.h"
#include "app/runtime_state.h"
#include "common/runtime/clock.h"

namespace ovidra::app {

void register_shell_commands(command::CommandBodies& bodies, RuntimeState& state,
                             const runtime::Clock& clock = runtime::system_clock());

}  // namespace ovidra::app

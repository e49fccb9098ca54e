// The cloud-drive client's command bodies: each reads its camelCase arguments and calls the
// cloud115 operation of the same name on the state in `cloud`, the shell's slot of the cloud-drive
// state, filled before any command runs; it must outlive the bodies.
//
//   get_115_session, begin_115_login {forceRefresh?}, poll_115_login, restore_115_session,
//   logout_115                                 the session snapshot
//   list_115_files {parentId?, forceRefresh?, includeHidden?}   the listing
//   copy_115_files / move_115_files {fileIds, toCid, sourceParentIds?}, delete_115_files
//   {fileIds, parentId?}, set_115_files_star {fileIds, starred, parentIds?}, set_115_file_star
//   {fileId, starred}, rename_115_file {fileId, newName, parentId?}   null
//   create_115_folder {parentId?, name}        {id, name, parentId}
//   get_115_video_qualities {pickCode, includeOrigin?}   {qualities, defaultQualityId}
//   resolve_115_file_url {pickCode, fileName}  {url}
// All are task commands. Without a cloud state (a build or test that made none) every body
// answers cloud_state_unavailable.
#pragma once

#include <memory>

#include "common/command/command_body.h"
#include "cloud/cloud_state.h"

namespace ovidra::cloud115 {

void register_cloud_commands(command::CommandBodies& bodies, const std::shared_ptr<cloud115::Cloud115State>& cloud);

}  // namespace ovidra::cloud115

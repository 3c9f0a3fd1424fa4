// The one sentence a user of the windowed program sees for a failure.
//
// The kinds are recognised through every context layer: the API client's error, the
// sign-in error, NotInstalled, Cancelled, DownloadExpired and Corrupt, in that order.
// Then the first file-system or HTTP-client error in the chain of causes decides; failing
// that, a few phrases of the outermost message.
//
// File-system errors carry errno, sorted as these sentences were meant for the Windows
// codes: ENOSPC and EDQUOT are the full disk, EBUSY and ETXTBSY a file in use, EACCES,
// EPERM and EROFS the refused write; ENOENT and ENOTDIR are the "not found" class.
#pragma once

#include <string>

#include "errors/error.h"

namespace hd {

// The end of the sentence that refuses a second run on an install folder.
inline constexpr const char* kChangedElsewhere =
    " is being changed by another program. Try again when it has finished.";

// Never fails; an `ApiError::Api` with an unlisted code gives the server's message
// unchanged, and the free-space refusal and the busy install folder pass through as they
// are.
std::string user_message(const Error& error);

}  // namespace hd

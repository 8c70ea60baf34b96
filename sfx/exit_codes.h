// The exit codes of the self-extractors (and of unvek, which shares their
// driver), one name for each outcome.  The process keeps the low 8 bits of
// a code: -1 reaches the shell as 255, 300 as 44, 3333 as 5.
#pragma once

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;        // start-up, payload or selection failure
constexpr int EXIT_BAD_OPTION = 2;
constexpr int EXIT_NO_WORK_DIR = 2;   // current directory or drive unknown
constexpr int EXIT_NO_TABLES = 2;     // no memory for the decoder's tables
constexpr int EXIT_CANCELLED = -1;    // the all-members walk met an invalid record
constexpr int EXIT_NO_DRIVE_FIGURES = 9;  // a drive's allocation figures could not be read
constexpr int EXIT_ABEND = 99;        // the stored copy could not read or write
// A stop of the decoder ends with the decoder's own result.
constexpr int EXIT_DECODER_READ_ERROR = 200;
constexpr int EXIT_DECODER_WRITE_ERROR = 300;
constexpr int EXIT_NO_MEMORY_FOR_ENTRY = 3333;  // the heap ran dry while a selection entry was made

// The installer's stops end with the runtime's last error number, or with
// these when there is none to give.
constexpr int EXIT_INSTALL_FAILED = -1;  // no service list, or the install drive cannot be made current
constexpr int EXIT_NO_ANSWER = 1;        // the end of input where an answer was wanted

// Beyond the codes above, each telling one outcome.
// The walk ended at the end record, but some chosen member was not extracted
// (CRC or damage, unknown method, no space, unsafe name, file not replaceable).
constexpr int EXIT_NOT_ALL_EXTRACTED = 250;
// The backup that was wanted is missing, unreadable or incomplete; nothing
// was installed.
constexpr int EXIT_BACKUP_FAILED = 251;
// The fix pack failed its test before anything was written (an invalid
// record, a member that fails its CRC or size check or cannot be decoded).
constexpr int EXIT_FIX_PACK_DAMAGED = 252;
// The work directory holds a file the fix pack would write there or remove
// (the service list or a helper tool); nothing was written.
constexpr int EXIT_WORK_FILES_IN_THE_WAY = 253;

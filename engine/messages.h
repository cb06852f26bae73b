// The texts that the commands and the worker show to the user and on the debug channel.
#pragma once

// Start, in the order of its tests.
constexpr char MSG_CONVERTING[] = "Conversion in progress!";
constexpr char MSG_SAME_FILE[] = "Output file is the input file!";
constexpr char MSG_EMPTY_INPUT[] = "Empty input file name!";
constexpr char MSG_EMPTY_OUTPUT[] = "Empty output file name!";
constexpr char MSG_INVALID_FILE[] = "Invalid file!";
constexpr char MSG_NO_SPACE[] = "HDD space overflows!";

// The worker.
constexpr char MSG_CREATE_FAILED[] = "Failed create output file!";
constexpr char MSG_ALLOC_FAILED[] = "Failed allocate memory!";
constexpr char MSG_WRITE_FAILED[] = "Failed write output file!";
constexpr char MSG_SIZE_FAILED[] = "Failed get file size!";
constexpr char TEXT_PERCENT_FORMAT[] = "%.1f%% ";
constexpr char TEXT_DONE_PERCENT[] = "100% ";
constexpr char TEXT_SIZE_FORMAT[] = "%llu";
constexpr char TEXT_CONVERT_OK[] = "convert ok";
constexpr char TEXT_LINE_END[] = "\r\n";

// HasEnoughDiskSpace's line on the debug channel.
constexpr char TEXT_SPACE_FORMAT[] = "[%s] Total %.1f GB, Free %.1f GB, Used %.1f GB\r\n";

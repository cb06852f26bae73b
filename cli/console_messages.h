// The texts that yvlconv shows beside the commands' and the worker's (engine/messages.h), as
// "yvlconv: INPUT: MESSAGE (REASON)" on stderr.
#pragma once

// Before a conversion begins.
constexpr char MSG_OUTPUT_EXISTS[] = "Output file exists!";
constexpr char MSG_WRITTEN_EARLIER[] = "Output file written by an earlier input!";
constexpr char MSG_LATER_INPUT[] = "Output file is a later input!";
constexpr char REASON_NOT_REGULAR[] = "not a regular file";

// Once the input has been read, by a conversion or by --info.
constexpr char MSG_READ_FAILED[] = "Failed read input file!";
constexpr char MSG_INPUT_SHRANK[] = "Input file shrank during the conversion!";
constexpr char MSG_NO_PACKETS[] = "no packets found, not a recording?";
// A container output of packets that hold no picture and no audio frame.
constexpr char MSG_NO_STREAMS[] =
    "no video picture or audio frame found in the packets, nothing to write";
constexpr char MSG_STREAM_TOO_LONG[] =
    "Invalid file! (longer than the block map covers: 4096000 blocks)";

// How standard output is named in a summary line and in a remux's reason.
constexpr char STDOUT_NAME[] = "standard output";

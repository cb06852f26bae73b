// What a conversion writes, and how an output's name chooses it.
#pragma once

enum OutputFormat {
    OUTPUT_PACKET_STREAM,   // the .mvp stream: the packets as they are, one after the other
    OUTPUT_PROGRAM_STREAM,  // an MPEG-2 program stream (program_stream_writer.h)
};

constexpr char PROGRAM_STREAM_EXTENSION[] = ".mpg";

// The format an output's path asks for: the program stream when it ends in ".mpg" in any
// letter case, the .mvp stream otherwise.
OutputFormat OutputFormatOfPath(const char* pszPath);

// What a conversion can write: one row per output format, and the questions every front end asks
// of them. yvlconv's options and default names, the window's Save dialog and file rules, the
// completion and the manual page all read this table; nothing else compares format names.
#pragma once

enum OutputFormat {
    OUTPUT_PACKET_STREAM,     // the .mvp stream: the packets as they are, one after the other
    OUTPUT_PROGRAM_STREAM,    // an MPEG-2 program stream (program_stream_packer.h)
    OUTPUT_TRANSPORT_STREAM,  // an MPEG transport stream (transport_stream_writer.h)
    OUTPUT_MATROSKA,          // a Matroska file
    OUTPUT_MP4,               // an MP4 file
    OUTPUT_FORMAT_COUNT
};

// Which writer makes a format's bytes.
enum OutputWriter {
    WRITER_PACKET_STREAM,  // the run's packet sink, straight into the output buffer
    // The rest are container outputs: the access units of the streams, in decode order, with the
    // clock they arrive by (container_output.h).
    WRITER_PROGRAM_STREAM,    // the program stream packer
    WRITER_TRANSPORT_STREAM,  // the transport stream writer
    WRITER_LIBRARY,           // a muxer of libavformat, which the caller provides (native build)
};

struct OutputFormatInfo {
    OutputFormat nFormat;
    const char* pszName;       // as --format takes it: "mpg"
    const char* pszExtension;  // with its dot: ".mpg"
    const char* pszSummary;    // one line for the help text and the manual page
    // The window's Save dialog type, in the dialog's "TEXT|PATTERN|" form; null for a format
    // the window does not offer. The dialog lists the types in the table's order.
    const char* pszSaveFilter;
    OutputWriter nWriter;
    const char* pszMuxer;  // WRITER_LIBRARY: libavformat's name of the muxer; null otherwise
    bool bBuiltIn;         // this build can write it
};

// Every format but the .mvp stream goes through the container output.
inline bool OutputIsContainer(const OutputFormatInfo& row) {
    return row.nWriter != WRITER_PACKET_STREAM;
}

// Every format, in the order of the enum.
extern const OutputFormatInfo OUTPUT_FORMATS[OUTPUT_FORMAT_COUNT];

const OutputFormatInfo& OutputFormatRow(OutputFormat nFormat);
// The row whose name is pszName, in any letter case ("MPG"); null for none.
const OutputFormatInfo* OutputFormatByName(const char* pszName);
// The row whose extension ends pszPath, in any letter case ("/rec/OUT.MKV"); null for none.
const OutputFormatInfo* OutputFormatByPath(const char* pszPath);

// The window's rule: the format of a Save dialog type whose extension ends the path, in any
// letter case (ASCII letters only); the .mvp stream for any other name.
OutputFormat OutputFormatOfPath(const char* pszPath);

// The recordings the container outputs are judged on: a table of short sources, each made by
// ffmpeg from its test sources and packed by mkyvl (or laid out block by block), with the
// source's own elementary streams and decode log kept beside it for comparison. They are made
// once into a cache folder that every test of the build shares.
#pragma once

#include <string>
#include <vector>

struct ContainerSourceRow {
    const char* pszName;
    bool bVideo;
    bool bAudio;
    // The source's last video packet has no length (a transport stream's): where its picture
    // ends is not known, so the output may lack that last picture.
    bool bLastPictureMayLack;
    const char* pszWhat;
};

// The rows: program_stream, transport_stream, across_the_wrap, restarting_takes, gap_of_3_s,
// mp2_48k_mono_384k, audio_32k_mono_cif, audio_only, video_only, picture_size_change,
// closed_gops_b_pictures, starts_mid_gop, audio_leads_video, start_codes_across_blocks,
// time_line_from_zero.
const std::vector<ContainerSourceRow>& ContainerSourceRows();

// A row made: the files in its folder of the cache.
struct ContainerSource {
    std::string strName;
    std::string strError;  // empty when the row was made
    bool bVideo = false;
    bool bAudio = false;
    bool bLastPictureMayLack = false;
    std::string strRecording;  // the .yvl to convert
    std::string strStream;     // the program or transport stream it holds
    std::string strVideo;      // the stream's video as ffmpeg copies it out (.m2v); "" without
    std::string strAudio;      // its audio (.mp2); "" without
    std::string strDecodeLog;  // the lines `ffmpeg -v error -i STREAM -f null -` printed
    // Audio frames before the first I-picture's PTS, in the stream's order: a clean start may
    // leave out up to this many from the front of the audio.
    int nAudioFramesBeforePicture = 0;
};

// The cache folder: $YVL_CONTAINER_SOURCES when set, else the one the build names.
std::string ContainerSourceFolder();

// Makes the row (or finds it made) in the folder; mkyvl is the path of the built mkyvl. Safe to
// call from several test programs at once: each row is made aside and moved into place whole.
ContainerSource MakeContainerSource(const std::string& name, const std::string& mkyvl,
                                    const std::string& folder = ContainerSourceFolder());

// The row as MakeContainerSource makes it in the cache folder, made once in the test program and
// kept in memory after; the reference stays good until the program ends. Not for several threads.
const ContainerSource& CachedContainerSource(const std::string& name, const std::string& mkyvl);

// The library writer: each access unit becomes one AVPacket of libavformat's matroska or mp4
// muxer, its timestamps in 90 kHz ticks, its codec parameters taken from the stream's headers.
// The muxer writes into an AVIOContext of our own whose callbacks go to the FileIo. The
// libraries are opened with dlopen by the soname of the headers built against, never linked:
// they bring about a hundred more with them, which only an .mkv or .mp4 output should pay for.
#include "cli/library_container.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include "engine/file_io.h"

namespace {

// Every function of the libraries that the writer calls.
#define YVL_LIBRARY_FUNCTIONS(X)      \
    X(av_dict_free)                   \
    X(av_dict_set)                    \
    X(av_free)                        \
    X(av_freep)                       \
    X(av_log_default_callback)        \
    X(av_log_set_callback)            \
    X(av_log_set_level)               \
    X(av_malloc)                      \
    X(av_mallocz)                     \
    X(av_packet_alloc)                \
    X(av_packet_free)                 \
    X(av_packet_rescale_ts)           \
    X(av_strerror)                    \
    X(av_write_frame)                 \
    X(av_write_trailer)               \
    X(avformat_alloc_output_context2) \
    X(avformat_free_context)          \
    X(avformat_new_stream)            \
    X(avformat_write_header)          \
    X(avio_alloc_context)             \
    X(avio_context_free)              \
    X(avio_flush)

struct LibraryFunctions {
#define YVL_LIBRARY_POINTER(name) decltype(&::name) name;
    YVL_LIBRARY_FUNCTIONS(YVL_LIBRARY_POINTER)
#undef YVL_LIBRARY_POINTER
};

// In dependency order; the sonames of the versions whose headers this was built with.
const char* const LIBRARY_NAMES[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};
constexpr int LIBRARIES = sizeof LIBRARY_NAMES / sizeof LIBRARY_NAMES[0];

LibraryFunctions g_lib;
std::once_flag g_loadOnce;
std::string g_loadFailure;  // empty once the libraries are loaded
std::mutex g_levelLock;
int g_nLogLevel = AV_LOG_QUIET;  // what reaches stderr
bool g_bLoaded = false;          // under g_levelLock once g_loadOnce has run

// The last error libavformat logged on this thread while a call of ours ran: it names what an
// error code alone does not ("codec not currently supported in container").
thread_local std::string t_lastError;
thread_local std::string t_pendingLine;  // a message that arrives in pieces

void LogMessage(void* pClass, int nLevel, const char* pszFormat, va_list args) {
    if (nLevel <= AV_LOG_ERROR) {
        va_list copy;
        va_copy(copy, args);
        char sz[512];
        const int n = std::vsnprintf(sz, sizeof sz, pszFormat, copy);
        va_end(copy);
        if (n > 0) {
            t_pendingLine += sz;
            if (t_pendingLine.back() == '\n') {
                t_pendingLine.pop_back();
                t_lastError = t_pendingLine;
                t_pendingLine.clear();
            }
        }
    }
    g_lib.av_log_default_callback(pClass, nLevel, pszFormat, args);  // it applies the level
}

void Load() {
    void* ahLibrary[LIBRARIES] = {};
    for (int i = 0; i < LIBRARIES; ++i) {
        ahLibrary[i] = dlopen(LIBRARY_NAMES[i], RTLD_NOW | RTLD_LOCAL);
        if (ahLibrary[i] == nullptr) {
            const char* pszError = dlerror();
            g_loadFailure = pszError != nullptr ? pszError : LIBRARY_NAMES[i];
            return;
        }
    }
    const auto find = [&](const char* pszName) -> void* {
        for (void* hLibrary : ahLibrary) {
            if (void* pFunction = dlsym(hLibrary, pszName)) {
                return pFunction;
            }
        }
        return nullptr;
    };
#define YVL_LIBRARY_FIND(name)                                                 \
    g_lib.name = reinterpret_cast<decltype(g_lib.name)>(find(#name));          \
    if (g_lib.name == nullptr) {                                               \
        g_loadFailure = std::string(#name) + " is missing from the libraries"; \
        return;                                                                \
    }
    YVL_LIBRARY_FUNCTIONS(YVL_LIBRARY_FIND)
#undef YVL_LIBRARY_FIND
    std::lock_guard<std::mutex> lock(g_levelLock);
    g_lib.av_log_set_level(g_nLogLevel);
    g_lib.av_log_set_callback(&LogMessage);
    g_bLoaded = true;
}

bool LoadLibraries(std::string* pReason) {
    std::call_once(g_loadOnce, &Load);
    if (!g_loadFailure.empty()) {
        *pReason = "libavformat could not be loaded: " + g_loadFailure;
        return false;
    }
    return true;
}

// An error code as text, with what libavformat logged about it since ClearLog.
std::string ErrorText(int nError) {
    char sz[AV_ERROR_MAX_STRING_SIZE] = {};
    std::string text =
        g_lib.av_strerror(nError, sz, sizeof sz) < 0 ? "error " + std::to_string(nError) : sz;
    if (!t_lastError.empty()) {
        text += " (" + t_lastError + ")";
    }
    return text;
}

void ClearLog() {
    t_lastError.clear();
    t_pendingLine.clear();
}

constexpr AVRational TICKS = {1, static_cast<int>(CLOCK_90KHZ)};
// The muxer's writes gather in a buffer this large before they reach the output buffer.
constexpr int AVIO_BUFFER_SIZE = 0x40000;
// The output buffer: slots of a few of the muxer's writes each, for the writer thread.
constexpr int OUT_SLOTS = 4;
constexpr int OUT_SLOT_SIZE = 4 * AVIO_BUFFER_SIZE;
// For an output that cannot go back: MP4 as a header without samples, then one fragment from
// each key frame on. The header waits for the first fragment, so that its edit lists can say
// where each stream begins: written before any unit, it would start every stream at zero.
constexpr char FRAGMENTED_MP4[] = "frag_keyframe+empty_moov+delay_moov";
// An MP4 fragment of audio alone holds a second.
constexpr char AUDIO_FRAGMENT_MICROSECONDS[] = "1000000";

// A write of the output buffer failed (perhaps on the writer thread, some writes ago): its errno
// stays for the message. True when none has.
bool OutputWritten(CLibraryContainer* p) {
    if (!OutputBufferFailed(&p->out)) {
        return true;
    }
    if (p->nOutputErrno == 0) {
        const int nErrno = OutputBufferWriteError(&p->out);
        p->nOutputErrno = nErrno != 0 ? nErrno : EIO;
    }
    return false;
}

// Records the first failure; later ones do not replace it. Always false.
bool Fail(CLibraryContainer* p, const std::string& text) {
    if (!p->bFailed) {
        p->bFailed = true;
        p->strFailure = text;
    }
    return false;
}

// A write or seek of the output failed: its errno stays for the message.
int OutputError(CLibraryContainer* p) {
    const int nErrno = errno != 0 ? errno : EIO;
    if (p->nOutputErrno == 0) {
        p->nOutputErrno = nErrno;
    }
    return AVERROR(nErrno);
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif

int WriteOutput(void* pOpaque, WriteBuffer pbyData, int nSize) {
    auto* p = static_cast<CLibraryContainer*>(pOpaque);
    if (p->nOutputErrno != 0) {
        return AVERROR(p->nOutputErrno);  // what follows a failed write would leave a hole
    }
    if (p->out.pWriter == nullptr) {
        errno = 0;
        if (p->pIo->Write(p->fdOutput, pbyData, nSize) != nSize) {
            return OutputError(p);
        }
    } else {
        OutputBufferWrite(&p->out, pbyData, nSize);
        if (!OutputWritten(p)) {
            return AVERROR(p->nOutputErrno);
        }
    }
    p->llPosition += nSize;
    p->stats.llBytes = std::max(p->stats.llBytes, p->llPosition);
    return nSize;
}

// libavformat asks for SEEK_SET and SEEK_CUR positions, and for the size with AVSEEK_SIZE: what
// it wrote, since the output is its alone from llBase on.
int64_t SeekOutput(void* pOpaque, int64_t llOffset, int nWhence) {
    auto* p = static_cast<CLibraryContainer*>(pOpaque);
    nWhence &= ~AVSEEK_FORCE;
    int64_t llTarget = 0;
    switch (nWhence) {
        case AVSEEK_SIZE:
            return p->stats.llBytes;
        case SEEK_SET:
            llTarget = llOffset;
            break;
        case SEEK_CUR:
            llTarget = p->llPosition + llOffset;
            break;
        case SEEK_END:
            llTarget = p->stats.llBytes + llOffset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (llTarget < 0) {
        return AVERROR(EINVAL);
    }
    // What was written before goes out first, from the position it was written at.
    if (!OutputBufferFlush(&p->out) || !OutputWritten(p)) {
        return AVERROR(p->nOutputErrno);
    }
    errno = 0;
    if (p->pIo->Seek(p->fdOutput, p->llBase + llTarget, SEEK_SET) < 0) {
        return OutputError(p);
    }
    p->llPosition = llTarget;
    return llTarget;
}

AVRational Reduced(int64_t llNum, int64_t llDen) {
    const int64_t llGcd = std::gcd(llNum, llDen);
    if (llNum <= 0 || llDen <= 0 || llGcd == 0) {
        return AVRational{0, 1};
    }
    return AVRational{static_cast<int>(llNum / llGcd), static_cast<int>(llDen / llGcd)};
}

// The shape of one sample. MPEG-2's aspect_ratio_information gives the picture's (display)
// ratio; MPEG-1's gives the pel's height to width, in ten-thousandths. 0:1 where unknown.
AVRational SampleAspect(const VideoParameters& video) {
    static const int MPEG1_PEL_HEIGHT[] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                           9157, 9815,  10255, 10695, 10950, 11575, 12015};
    const int nCode = video.nAspectCode;
    if (video.nWidth <= 0 || video.nHeight <= 0) {
        return AVRational{0, 1};
    }
    if (!video.bMpeg2) {
        return nCode >= 1 && nCode <= 14 ? Reduced(10000, MPEG1_PEL_HEIGHT[nCode])
                                         : AVRational{0, 1};
    }
    const int64_t llW = video.nWidth;
    const int64_t llH = video.nHeight;
    switch (nCode) {
        case 1:
            return AVRational{1, 1};
        case 2:  // 4:3
            return Reduced(4 * llH, 3 * llW);
        case 3:  // 16:9
            return Reduced(16 * llH, 9 * llW);
        case 4:  // 2.21:1
            return Reduced(221 * llH, 100 * llW);
        default:
            return AVRational{0, 1};
    }
}

AVPixelFormat PixelFormat(int nChromaFormat) {
    switch (nChromaFormat) {
        case 2:
            return AV_PIX_FMT_YUV422P;
        case 3:
            return AV_PIX_FMT_YUV444P;
        default:
            return AV_PIX_FMT_YUV420P;
    }
}

bool AddVideo(CLibraryContainer* p, const MuxStream& stream) {
    const VideoParameters& video = stream.video;
    AVStream* pStream = g_lib.avformat_new_stream(p->pFormat, nullptr);
    if (pStream == nullptr) {
        return Fail(p, "cannot add the video stream: " + ErrorText(AVERROR(ENOMEM)));
    }
    AVCodecParameters* pPar = pStream->codecpar;
    pPar->codec_type = AVMEDIA_TYPE_VIDEO;
    pPar->codec_id = video.bMpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO;
    pPar->width = video.nWidth;
    pPar->height = video.nHeight;
    pPar->format = PixelFormat(video.nChromaFormat);
    pPar->sample_aspect_ratio = SampleAspect(video);
    pPar->bit_rate = video.llBitRate;
    if (video.pbySequence != nullptr && video.nSequence > 0) {
        // The sequence header and its extensions: the codec data both containers store.
        pPar->extradata = static_cast<uint8_t*>(
            g_lib.av_mallocz(static_cast<size_t>(video.nSequence) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (pPar->extradata == nullptr) {
            return Fail(p, "cannot keep the sequence header: " + ErrorText(AVERROR(ENOMEM)));
        }
        std::memcpy(pPar->extradata, video.pbySequence, static_cast<size_t>(video.nSequence));
        pPar->extradata_size = video.nSequence;
    }
    if (video.nFrameRateNum > 0 && video.nFrameRateDen > 0) {
        pStream->avg_frame_rate = Reduced(video.nFrameRateNum, video.nFrameRateDen);
        pStream->r_frame_rate = pStream->avg_frame_rate;
    }
    pStream->time_base = TICKS;
    p->anStream[STREAM_VIDEO] = pStream->index;
    return true;
}

bool AddAudio(CLibraryContainer* p, const MuxStream& stream) {
    const AudioParameters& audio = stream.audio;
    AVStream* pStream = g_lib.avformat_new_stream(p->pFormat, nullptr);
    if (pStream == nullptr) {
        return Fail(p, "cannot add the audio stream: " + ErrorText(AVERROR(ENOMEM)));
    }
    AVCodecParameters* pPar = pStream->codecpar;
    pPar->codec_type = AVMEDIA_TYPE_AUDIO;
    pPar->codec_id = audio.nLayer == 1   ? AV_CODEC_ID_MP1
                     : audio.nLayer == 3 ? AV_CODEC_ID_MP3
                                         : AV_CODEC_ID_MP2;
    pPar->sample_rate = audio.nSampleRate;
    pPar->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
    pPar->ch_layout.nb_channels = audio.nChannels;
    pPar->ch_layout.u.mask = audio.nChannels == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO;
    pPar->frame_size = audio.nSamplesPerFrame;
    pPar->bit_rate = audio.nBitRate;
    pStream->time_base = TICKS;
    p->anStream[STREAM_AUDIO] = pStream->index;
    return true;
}

bool Begin(void* pContext, const MuxStream aStreams[STREAM_KINDS]) {
    auto* p = static_cast<CLibraryContainer*>(pContext);
    if (p->bFailed) {
        return false;
    }
    if (p->pFormat == nullptr || p->bBegun) {
        return Fail(p, "the output is not open for a beginning");
    }
    ClearLog();
    p->bBegun = true;
    if (aStreams[STREAM_VIDEO].bPresent && !AddVideo(p, aStreams[STREAM_VIDEO])) {
        return false;
    }
    if (aStreams[STREAM_AUDIO].bPresent && !AddAudio(p, aStreams[STREAM_AUDIO])) {
        return false;
    }
    if (p->pFormat->nb_streams == 0) {
        p->bEmpty = true;
        return true;
    }
    // The time line begins at zero, where players and the duration count from: every
    // timestamp moves by the first one, the streams' distances stay.
    p->pFormat->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
    AVDictionary* pOptions = nullptr;
    if (!p->bMp4) {
        // No CRC-32 element in each cluster: players do not read them, and they cost the
        // muxer a pass over every byte of the output.
        g_lib.av_dict_set(&pOptions, "write_crc32", "0", 0);
    }
    if (p->bMp4 && !p->bSeekable) {
        g_lib.av_dict_set(&pOptions, "movflags", FRAGMENTED_MP4, 0);
        if (!aStreams[STREAM_VIDEO].bPresent) {
            // Without key frames to cut at, the whole output would wait in memory for its end.
            g_lib.av_dict_set(&pOptions, "frag_duration", AUDIO_FRAGMENT_MICROSECONDS, 0);
        }
    }
    const int nError = g_lib.avformat_write_header(p->pFormat, &pOptions);
    g_lib.av_dict_free(&pOptions);
    if (nError < 0) {
        return Fail(p, "cannot write the header: " + ErrorText(nError));
    }
    return true;
}

// The first parameters stay: neither container takes new codec data midway, and a decoder
// finds the new sequence header in the unit that begins with it.
bool Parameters(void* pContext, StreamKind /*nKind*/, const MuxStream& /*stream*/) {
    auto* p = static_cast<CLibraryContainer*>(pContext);
    p->stats.llParameterChanges += 1;
    return !p->bFailed;
}

bool Unit(void* pContext, const AccessUnit& unit, const MuxTiming& /*timing*/) {
    auto* p = static_cast<CLibraryContainer*>(pContext);
    if (p->bFailed) {
        return false;
    }
    if (!p->bBegun || p->bEnded) {
        return Fail(p, "a unit came outside the output's beginning and end");
    }
    const int nStream = unit.nKind >= 0 && unit.nKind < STREAM_KINDS ? p->anStream[unit.nKind] : -1;
    if (nStream < 0 || unit.nSize <= 0) {
        return true;  // a stream the output was begun without
    }
    ClearLog();
    AVPacket* pPacket = p->pPacket;
    // Not reference-counted: the muxer copies what it keeps. The units come in decode order
    // already, each stream's DTS rising, so they go to the muxer as they are: interleaving them
    // again would copy every one into a queue of libavformat's own.
    pPacket->data = const_cast<uint8_t*>(unit.pbyData);
    pPacket->size = unit.nSize;
    pPacket->stream_index = nStream;
    pPacket->pts = unit.llPts;
    pPacket->dts = unit.llDts;
    pPacket->duration = unit.llDuration > 0 ? unit.llDuration : 0;
    pPacket->flags = unit.nKind == STREAM_AUDIO || unit.cPictureType == 'I' ? AV_PKT_FLAG_KEY : 0;
    pPacket->pos = -1;
    g_lib.av_packet_rescale_ts(pPacket, TICKS, p->pFormat->streams[nStream]->time_base);
    const int nError = g_lib.av_write_frame(p->pFormat, pPacket);
    if (nError < 0) {
        return Fail(p, "cannot write a packet: " + ErrorText(nError));
    }
    if (!OutputWritten(p)) {
        return Fail(p, "cannot write a packet: " + ErrorText(AVERROR(p->nOutputErrno)));
    }
    p->stats.llUnits[unit.nKind] += 1;
    return true;
}

bool End(void* pContext) {
    auto* p = static_cast<CLibraryContainer*>(pContext);
    if (p->bFailed) {
        return false;
    }
    if (!p->bBegun) {
        return true;  // nothing to write: the caller finds that no stream came and says so
    }
    if (p->bEnded) {
        return true;
    }
    p->bEnded = true;
    if (p->bEmpty) {
        return true;
    }
    ClearLog();
    int nError = g_lib.av_write_trailer(p->pFormat);
    if (nError < 0) {
        return Fail(p, "cannot finish the output: " + ErrorText(nError));
    }
    g_lib.avio_flush(p->pOutput);
    OutputBufferFlush(&p->out);
    OutputWritten(p);
    nError = p->pOutput->error;
    if (nError < 0 || p->nOutputErrno != 0) {
        return Fail(p, "cannot finish the output: " +
                           ErrorText(nError < 0 ? nError : AVERROR(p->nOutputErrno)));
    }
    return true;
}

}  // namespace

CLibraryContainer::~CLibraryContainer() {
    LibraryContainerClose(this);
}

bool LibraryContainerAvailable(std::string* pReason) {
    return LoadLibraries(pReason);
}

bool LibraryContainerOpen(CLibraryContainer* p, const char* pszMuxer, int fdOutput, FileIo* pIo,
                          bool bSeekable, std::string* pError) {
    LibraryContainerClose(p);
    p->strFailure.clear();
    p->nOutputErrno = 0;
    p->stats = LibraryContainerStats{};
    p->llBase = 0;
    p->llPosition = 0;
    std::fill(std::begin(p->anStream), std::end(p->anStream), -1);
    p->bBegun = p->bEmpty = p->bEnded = p->bFailed = false;
    std::string reason;
    const bool bMatroska = std::strcmp(pszMuxer, "matroska") == 0;
    p->bMp4 = std::strcmp(pszMuxer, "mp4") == 0;
    p->pIo = pIo;
    p->fdOutput = fdOutput;
    p->bSeekable = bSeekable;
    if (!bMatroska && !p->bMp4) {
        reason = std::string("no library container is called ") + pszMuxer;
    } else if (LoadLibraries(&reason)) {
        ClearLog();
        errno = 0;
        p->llBase = bSeekable ? pIo->Seek(fdOutput, 0, SEEK_CUR) : 0;
        int nError = 0;
        uint8_t* pbyBuffer = nullptr;
        if (p->llBase < 0) {
            p->nOutputErrno = errno != 0 ? errno : EIO;
            reason = std::string("the output cannot seek: ") + std::strerror(p->nOutputErrno);
        } else if ((nError = g_lib.avformat_alloc_output_context2(&p->pFormat, nullptr, pszMuxer,
                                                                  nullptr)) < 0 ||
                   p->pFormat == nullptr) {
            reason = "cannot set up the " + std::string(pszMuxer) +
                     " muxer: " + ErrorText(nError < 0 ? nError : AVERROR(ENOMEM));
        } else if ((pbyBuffer = static_cast<uint8_t*>(g_lib.av_malloc(AVIO_BUFFER_SIZE))) ==
                       nullptr ||
                   (p->pOutput = g_lib.avio_alloc_context(
                        pbyBuffer, AVIO_BUFFER_SIZE, 1, p, nullptr, &WriteOutput,
                        bSeekable ? &SeekOutput : nullptr)) == nullptr ||
                   (p->pPacket = g_lib.av_packet_alloc()) == nullptr) {
            if (p->pOutput == nullptr) {
                g_lib.av_free(pbyBuffer);
            }
            reason = "cannot set up the output: " + ErrorText(AVERROR(ENOMEM));
        } else {
            p->pFormat->pb = p->pOutput;
            if (!p->pbyOut) {
                p->pbyOut.reset(new uint8_t[OUT_SLOTS * OUT_SLOT_SIZE]);
            }
            OutputBufferInit(&p->out, fdOutput, p->pbyOut.get(), OUT_SLOTS * OUT_SLOT_SIZE, pIo);
            if (!p->bWriteHere && p->writer.Start(pIo, fdOutput)) {
                OutputBufferUseWriteBehind(&p->out, &p->writer, OUT_SLOTS);
            }
        }
    }
    if (!reason.empty()) {
        LibraryContainerClose(p);
        p->bFailed = true;
        p->strFailure = reason;
        *pError = reason;
        return false;
    }
    return true;
}

ContainerWriter LibraryContainerWriter(CLibraryContainer* p) {
    return ContainerWriter{&Begin, &Parameters, &Unit, &End, p};
}

void LibraryContainerClose(CLibraryContainer* p) {
    // What the thread still holds is written (or given up after a failure) before the end.
    p->writer.Stop();
    if (p->pFormat == nullptr && p->pOutput == nullptr && p->pPacket == nullptr) {
        return;
    }
    g_lib.av_packet_free(&p->pPacket);
    if (p->pFormat != nullptr) {
        p->pFormat->pb = nullptr;  // ours: freed below
        g_lib.avformat_free_context(p->pFormat);
        p->pFormat = nullptr;
    }
    if (p->pOutput != nullptr) {
        g_lib.av_freep(&p->pOutput->buffer);
        g_lib.avio_context_free(&p->pOutput);
    }
}

void LibraryContainerMessages(bool bVerbose) {
    std::lock_guard<std::mutex> lock(g_levelLock);
    g_nLogLevel = bVerbose ? AV_LOG_WARNING : AV_LOG_QUIET;
    if (g_bLoaded) {
        g_lib.av_log_set_level(g_nLogLevel);
    }
}

// Faults put into whole runs of the worker through the platform seam: every output write failing
// or coming short in turn, the status query and each allocation failing, the recording vanishing,
// shrinking or growing during the run, and a stop request at every point where the worker calls
// out (the stop before every block of a chunk is in the engine's tests). Each run must end
// with the right message or none, never with "convert ok" after a failure, with both files
// closed and every allocation freed, and with an output that the reference model explains.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/messages.h"
#include "tests/control/fake_platform.h"
#include "tests/reliability/fault_recording.h"

namespace {

using Lines = std::vector<std::string>;

int g_nCasesInjected = 0;

// Prints the total when the whole program runs (ctest runs one test at a time).
class CaseCounter : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("fault injection: %d cases injected in all\n", g_nCasesInjected);
    }
};
const auto* g_pCounter = ::testing::AddGlobalTestEnvironment(new CaseCounter);

struct Outcome {
    Lines messages;
    bool bConvertOk = false;
    RunResult nResult = RUN_NONE;
    std::vector<uint8_t> output;
    bool bOutputExists = false;
    int nWrites = 0;
    int nChunkReads = 0;
    int64_t llBlocksFed = 0;
    int nPartsInShortWrite = 0;
};

// One run on fresh fakes, over a freshly written recording.
struct FaultRun {
    std::unique_ptr<FakePlatform> pPlatform = std::make_unique<FakePlatform>();
    std::unique_ptr<LoggingFrontEnd> pFrontEnd =
        std::make_unique<LoggingFrontEnd>(pPlatform.get(), &pPlatform->m_log);
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override { m_recording = MakeFaultRecording(); }
    void TearDown() override {
        std::printf("fault injection: %d cases injected in %s\n", m_nCases,
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // arrange sets the faults; it gets the run before Start.
    Outcome Run(const std::function<void(FaultRun&)>& arrange, bool bFlushLast = false) {
        ++m_nCases;
        ++g_nCasesInjected;
        EXPECT_TRUE(WriteFileBytes(m_input, m_recording));
        std::remove(m_output.c_str());
        FaultRun run;
        LoggingFrontEnd& fe = *run.pFrontEnd;
        FakePlatform& platform = *run.pPlatform;
        fe.SetPaths(m_input, m_output);
        fe.m_job.m_llInputSize = static_cast<int64_t>(m_recording.size());
        fe.m_worker.m_bFlushLast = bFlushLast;
        fe.m_worker.m_bWriteBehind = m_bWriteBehind;
        arrange(run);
        EXPECT_EQ(fe.Start(), START_OK);
        platform.AwaitWorker();

        Outcome outcome;
        const Lines ops = platform.m_log.Only({"text", "cell", "message"});
        bool bFailed = false;
        for (const std::string& op : ops) {
            if (op.rfind("message ", 0) == 0) {
                outcome.messages.push_back(op.substr(8));
                bFailed = bFailed || op != std::string("message ") + MSG_SIZE_FAILED;
            } else if (bFailed) {
                ADD_FAILURE() << "after a failure: " << op;
            }
            outcome.bConvertOk = outcome.bConvertOk || op == "cell 2 convert ok";
        }
        // Both files closed and every allocation freed, on every path.
        EXPECT_EQ(platform.m_io.m_nOpens.load(), platform.m_io.m_nCloses.load());
        EXPECT_EQ(platform.Outstanding(), 0u);
        EXPECT_EQ(platform.m_log.Only({"alloc"}).size(), platform.m_log.Only({"free"}).size());
        EXPECT_FALSE(fe.IsConverting());
        outcome.nResult = fe.m_worker.m_nRunResult;
        outcome.bOutputExists = FileSize(m_output) >= 0;
        outcome.output = ReadFileBytes(m_output);
        outcome.nWrites = platform.m_io.m_nWrites.load();
        outcome.nChunkReads = platform.m_io.m_nChunkReads.load();
        outcome.nPartsInShortWrite = platform.m_io.m_nPartsInShortWrite;
        outcome.llBlocksFed =
            fe.m_worker.m_statsVideo.llBlocksFed + fe.m_worker.m_statsAudio.llBlocksFed;
        return outcome;
    }

    std::vector<uint8_t> Expected(int64_t llBlocks, bool bFlushLast = false) const {
        return ReferenceConvert(FirstBlocks(m_recording, llBlocks), bFlushLast).output;
    }

    static bool IsPrefix(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
        return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
    }

    TempDir m_dir;
    std::string m_input = m_dir / "fault show.yvl";
    std::string m_output = m_dir / "fault show.mvp";
    std::vector<uint8_t> m_recording;
    int m_nCases = 0;
    bool m_bWriteBehind = false;  // the runs' output written by a writer thread
};

// Both ways of writing: in the worker, and by a writer thread.
constexpr bool WRITE_BEHIND_MODES[] = {false, true};

std::string WriterName(bool bWriteBehind) {
    return bWriteBehind ? "writer thread" : "written by the worker";
}

TEST_F(FaultInjection, EveryWriteFailingOrComingShortInTurn) {
    for (bool bWriteBehind : WRITE_BEHIND_MODES) {
        m_bWriteBehind = bWriteBehind;
        for (bool bFlushLast : {false, true}) {
            SCOPED_TRACE(std::string(bFlushLast ? "flush last" : "plain") + ", " +
                         WriterName(bWriteBehind));
            const std::vector<uint8_t> full = Expected(FAULT_BLOCKS, bFlushLast);
            const Outcome clean = Run([](FaultRun&) {}, bFlushLast);
            ASSERT_TRUE(clean.bConvertOk);
            ASSERT_EQ(clean.output, full);
            ASSERT_GE(clean.nWrites, 4);  // the recording is meant to take several writes
            int nMostParts = 0;

            for (int nAt = 1; nAt <= clean.nWrites; ++nAt) {
                for (bool bShort : {false, true}) {
                    SCOPED_TRACE(std::string(bShort ? "short" : "failed") + " write " +
                                 std::to_string(nAt) + " of " + std::to_string(clean.nWrites));
                    const Outcome o = Run(
                        [&](FaultRun& run) {
                            (bShort ? run.pPlatform->m_io.m_nShortWriteAt
                                    : run.pPlatform->m_io.m_nFailWriteAt) = nAt;
                        },
                        bFlushLast);
                    EXPECT_EQ(o.messages, Lines{MSG_WRITE_FAILED});
                    EXPECT_FALSE(o.bConvertOk);
                    EXPECT_EQ(o.nResult, RUN_WRITE_FAILED);
                    EXPECT_EQ(o.nWrites, nAt) << "nothing is written after the failure";
                    EXPECT_TRUE(IsPrefix(o.output, full)) << "what reached the file is not wrong";
                    EXPECT_LT(o.output.size(), full.size());
                    nMostParts = std::max(nMostParts, o.nPartsInShortWrite);
                }
            }
            // Writes from the chunk and the buffer together: a short one stops inside a gather.
            EXPECT_GT(nMostParts, 2);
        }
    }
}

TEST_F(FaultInjection, SetUpAndEndFaults) {
    const std::vector<uint8_t> full = Expected(FAULT_BLOCKS);
    enum Output { OUTPUT_WHOLE, OUTPUT_NONE };  // none: empty or absent
    struct Case {
        const char* pszName;
        std::function<void(FaultRun&, const std::string& input, const std::string& output)> arrange;
        Lines messages;
        RunResult nResult;
        Output output;
    };
    const std::vector<Case> cases = {
        {"status query fails",
         [](FaultRun& run, const std::string&, const std::string&) {
             run.pPlatform->m_bFailFileSize = true;
         },
         {MSG_SIZE_FAILED},
         RUN_OK,
         OUTPUT_WHOLE},
        {"audio carry area",
         [](FaultRun& run, const std::string&, const std::string&) {
             run.pPlatform->m_nFailAllocateAt = 1;
         },
         {MSG_ALLOC_FAILED},
         RUN_ALLOC_FAILED,
         OUTPUT_NONE},
        {"video carry area",
         [](FaultRun& run, const std::string&, const std::string&) {
             run.pPlatform->m_nFailAllocateAt = 2;
         },
         {MSG_ALLOC_FAILED},
         RUN_ALLOC_FAILED,
         OUTPUT_NONE},
        {"output buffer",
         [](FaultRun& run, const std::string&, const std::string&) {
             run.pPlatform->m_nFailAllocateAt = 3;
         },
         {MSG_ALLOC_FAILED},
         RUN_ALLOC_FAILED,
         OUTPUT_NONE},
        {"read chunk",
         [](FaultRun& run, const std::string&, const std::string&) {
             run.pPlatform->m_nFailAllocateAt = 4;
         },
         {MSG_ALLOC_FAILED},
         RUN_ALLOC_FAILED,
         OUTPUT_NONE},
        {"recording gone between Start and the worker",
         [](FaultRun& run, const std::string& input, const std::string&) {
             run.pPlatform->m_io.m_fnBeforeOpenRead = [input](int nCall, const char*) {
                 if (nCall == 2) {
                     ::unlink(input.c_str());
                 }
             };
         },
         {MSG_INVALID_FILE},
         RUN_INVALID_FILE,
         OUTPUT_NONE},
        {"output folder missing",
         [](FaultRun& run, const std::string& input, const std::string& output) {
             run.pFrontEnd->SetPaths(input, output + ".d/x.mvp");
         },
         {MSG_CREATE_FAILED},
         RUN_CREATE_FAILED,
         OUTPUT_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Outcome o = Run([&](FaultRun& run) { c.arrange(run, m_input, m_output); });
        EXPECT_EQ(o.messages, c.messages);
        EXPECT_EQ(o.nResult, c.nResult);
        EXPECT_EQ(o.bConvertOk, c.nResult == RUN_OK);
        if (c.output == OUTPUT_WHOLE) {
            EXPECT_EQ(o.output, full);
        } else {
            EXPECT_TRUE(o.output.empty());
            EXPECT_EQ(o.nChunkReads, 0);
        }
    }
}

// The recording changes on disk while the worker is inside a dialog operation: at set-up (the
// range, before the map and the first block) or in the first report (after block 64, when the
// chunk of blocks 64 to 127 has been read: a change takes effect from block 128 on).
TEST_F(FaultInjection, RecordingShrinksVanishesOrGrowsDuringTheRun) {
    constexpr int64_t READ_BLOCKS = 2 * CHUNK_BLOCKS;  // blocks read at the first report
    enum Change { SHRINK, UNLINK, GROW };
    struct Case {
        const char* pszAt;  // the operation, by its first words
        Change change;
        int64_t llLength;  // SHRINK: the new length
        int64_t llBlocksConverted;
    };
    auto block = [](int64_t n) { return DATA_FIRST_BYTE + n * BLOCK_SIZE; };
    const std::vector<Case> cases = {
        {"range", SHRINK, 0, 0},
        {"range", SHRINK, MAP_FIRST_BYTE + 100, 0},
        {"range", SHRINK, block(10) + 5, 10},
        {"range", UNLINK, 0, FAULT_BLOCKS},
        {"pos", SHRINK, 0, READ_BLOCKS},
        {"pos", SHRINK, DATA_FIRST_BYTE, READ_BLOCKS},
        {"pos", SHRINK, block(65), READ_BLOCKS},
        {"pos", SHRINK, block(100) + 4000, READ_BLOCKS},
        {"pos", SHRINK, block(READ_BLOCKS) + 1, READ_BLOCKS},
        {"pos", SHRINK, block(150) + 4000, 150},
        {"pos", SHRINK, block(FAULT_BLOCKS) - 1, FAULT_BLOCKS - 1},
        {"pos", UNLINK, 0, FAULT_BLOCKS},
        // Walked only up to the length measured at set-up.
        {"pos", GROW, 0, FAULT_BLOCKS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszAt) + " " + std::to_string(c.change) + " " +
                     std::to_string(c.llLength));
        const std::string input = m_input;
        const Outcome o = Run([&](FaultRun& run) {
            auto bDone = std::make_shared<bool>(false);
            run.pFrontEnd->m_fnOnOperation = [c, input, bDone](const std::string& op) {
                if (*bDone || op.rfind(c.pszAt, 0) != 0) {
                    return;
                }
                *bDone = true;
                if (c.change == SHRINK) {
                    ASSERT_EQ(::truncate(input.c_str(), c.llLength), 0);
                } else if (c.change == UNLINK) {
                    ASSERT_EQ(::unlink(input.c_str()), 0);
                } else {
                    std::FILE* pFile = std::fopen(input.c_str(), "ab");
                    ASSERT_NE(pFile, nullptr);
                    const std::vector<uint8_t> more(10 * BLOCK_SIZE, 0);
                    std::fwrite(more.data(), 1, more.size(), pFile);
                    std::fclose(pFile);
                }
            };
        });
        // A short read ends the walk as the end of the recording does: no message.
        EXPECT_EQ(o.messages, Lines{});
        EXPECT_TRUE(o.bConvertOk);
        EXPECT_EQ(o.nResult, RUN_OK);
        EXPECT_EQ(o.output, Expected(c.llBlocksConverted));
    }
}

// How much output the model has written once each block is done: a run stopped before block b
// must have written exactly the first SizeAfter(b - 1) bytes of the whole output.
std::vector<size_t> OutputSizeAfterEachBlock(const std::vector<uint8_t>& rec) {
    ReferenceResult result;
    reference_detail::Sink sink{&result};
    reference_detail::Extractor video(VIDEO_ID_PREFIX, VIDEO_CARRY_SIZE);
    reference_detail::Extractor audio(AUDIO_ID_PREFIX, AUDIO_CARRY_SIZE);
    std::vector<size_t> sizes;
    for (int n = 0; n < FAULT_BLOCKS; ++n) {
        const uint8_t* pbyBlock =
            rec.data() + DATA_FIRST_BYTE + static_cast<size_t>(n) * BLOCK_SIZE;
        (FaultBlockIsVideo(n) ? video : audio).Feed(pbyBlock, sink);
        sizes.push_back(result.output.size());
    }
    return sizes;
}

// A stop raised while the worker is inside one of its calls out: set-up's range (seen before block
// 0), each chunk read (seen before the chunk's second block: the test before its first came
// before the read), each write and each report (seen before the next block, if any). The run
// ends there with the success report and the blocks walked so far converted.
TEST_F(FaultInjection, StopRequestAtEveryCallOut) {
    const std::vector<uint8_t> full = Expected(FAULT_BLOCKS);
    const std::vector<size_t> sizes = OutputSizeAfterEachBlock(m_recording);
    ASSERT_EQ(sizes.back(), full.size());
    const Outcome clean = Run([](FaultRun&) {});
    ASSERT_EQ(clean.nChunkReads, (FAULT_BLOCKS + CHUNK_BLOCKS - 1) / CHUNK_BLOCKS);
    enum Point { RANGE, CHUNK_READ, WRITE, REPORT };
    struct Case {
        Point point;
        int nOrdinal;         // 1-based among the calls of its kind
        int64_t llBlocksFed;  // -1: wherever the write fell
    };
    std::vector<Case> cases = {{RANGE, 1, 0}, {REPORT, 1, 65}, {REPORT, 2, 193}};
    for (int k = 0; k < clean.nChunkReads; ++k) {
        cases.push_back({CHUNK_READ, k + 1, int64_t{k} * CHUNK_BLOCKS + 1});
    }
    for (int n = 1; n <= clean.nWrites; ++n) {
        cases.push_back({WRITE, n, -1});
    }
    for (bool bWriteBehind : WRITE_BEHIND_MODES) {
        m_bWriteBehind = bWriteBehind;
        for (const Case& c : cases) {
            for (bool bFlushLast : {false, true}) {
                SCOPED_TRACE("point " + std::to_string(c.point) + " call " +
                             std::to_string(c.nOrdinal) + (bFlushLast ? ", flush last" : "") +
                             ", " + WriterName(bWriteBehind));
                const Outcome o = Run(
                    [&](FaultRun& run) {
                        LoggingFrontEnd* pFe = run.pFrontEnd.get();
                        auto pnCalls = std::make_shared<int>(0);
                        auto stopAt = [pFe, pnCalls, c]() {
                            if (++*pnCalls == c.nOrdinal) {
                                pFe->m_job.m_bStopRequested.store(1);
                            }
                        };
                        if (c.point == RANGE || c.point == REPORT) {
                            const char* pszOp = c.point == RANGE ? "range" : "pos";
                            pFe->m_fnOnOperation = [stopAt, pszOp](const std::string& op) {
                                if (op.rfind(pszOp, 0) == 0) {
                                    stopAt();
                                }
                            };
                        } else if (c.point == CHUNK_READ) {
                            run.pPlatform->m_io.m_fnBeforeChunkRead = [stopAt](int64_t) {
                                stopAt();
                            };
                        } else {
                            run.pPlatform->m_io.m_fnOnWrite = [stopAt](int) { stopAt(); };
                        }
                    },
                    bFlushLast);
                // A stop still ends with the success report.
                EXPECT_EQ(o.messages, Lines{});
                EXPECT_TRUE(o.bConvertOk);
                EXPECT_EQ(o.nResult, RUN_OK);
                if (c.llBlocksFed >= 0) {
                    EXPECT_EQ(o.llBlocksFed, c.llBlocksFed);
                }
                ASSERT_GE(o.llBlocksFed, 0);
                ASSERT_LE(o.llBlocksFed, FAULT_BLOCKS);
                if (bFlushLast) {
                    EXPECT_EQ(o.output, Expected(o.llBlocksFed, true));
                } else {
                    const size_t nSize = o.llBlocksFed == 0 ? 0 : sizes[o.llBlocksFed - 1];
                    EXPECT_TRUE(o.output.size() == nSize && IsPrefix(o.output, full));
                }
            }
        }
    }
}

}  // namespace

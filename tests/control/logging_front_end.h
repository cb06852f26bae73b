// A front end for driving the commands and the worker from tests on every platform: it holds the
// commands as the window and yvlconv do, and writes every operation on its view into a log of
// short text lines, in the order they happened on any thread:
//   range 0 100 | pos 50 | text 50.0%  | cell 1 1234 | message Invalid file!
// A fake platform may write its own steps into the same log.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "control/converter_commands.h"

// Lines from the worker thread and the test's thread, in the order they happened.
class EventLog {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The lines whose first word is one of the kinds, e.g. Only({"text", "pos"}).
    std::vector<std::string> Only(std::initializer_list<const char*> kinds) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            const std::string kind = line.substr(0, line.find(' '));
            for (const char* pszKind : kinds) {
                if (kind == pszKind) {
                    out.push_back(line);
                    break;
                }
            }
        }
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// m_fnOnOperation runs on the worker's thread inside the operation, as the user-interface
// thread's handling would while the worker waits for it.
class LoggingFrontEnd : public IConversionView, public CConverterCommands {
public:
    LoggingFrontEnd(CConverterPlatform* pPlatform, EventLog* pLog)
        : CConverterCommands(pPlatform, this), m_pPlatform(pPlatform), m_pLog(pLog) {}
    ~LoggingFrontEnd() override { m_pPlatform->AwaitWorker(); }

    void SetProgressRange(int nLower, int nUpper) override {
        Record("range " + std::to_string(nLower) + " " + std::to_string(nUpper));
    }
    void SetProgressPos(int nPos) override { Record("pos " + std::to_string(nPos)); }
    void SetPercentText(const char* pszText, double) override {
        Record(std::string("text ") + pszText);
    }
    void SetOutputCell(int nColumn, const char* pszText) override {
        Record("cell " + std::to_string(nColumn) + " " + pszText);
    }
    void ShowMessage(const char* pszText) override { Record(std::string("message ") + pszText); }

    void SetPaths(const std::string& input, const std::string& output) {
        CopyJobText(m_job.m_szInputPath, input.c_str());
        CopyJobText(m_job.m_szOutputPath, output.c_str());
    }

    std::function<void(const std::string& op)> m_fnOnOperation;

private:
    void Record(const std::string& op) {
        m_pLog->Add(op);
        if (m_fnOnOperation) {
            m_fnOnOperation(op);
        }
    }

    CConverterPlatform* m_pPlatform;
    EventLog* m_pLog;
};

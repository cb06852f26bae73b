// The --help layout of yvlconv and mkyvl over CLI11: each option's names and the name of its
// value, its description wrapped beside them, and the helpers that lay out the text after the
// options the same way. The parser's own annotations (its type words, REQUIRED, Excludes, Needs,
// a validator's range) stay out: the descriptions say in words what matters. The lines keep the
// shape help2man reads: an option line begins with "-", a tagged line has two spaces after its
// tag, and a line of running text begins with neither.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

constexpr size_t HELP_WIDTH = 79;        // the columns a help line takes at most
constexpr size_t HELP_TEXT_COLUMN = 30;  // where an option's description begins
constexpr size_t HELP_INDENT = 2;

// strText's words in lines of at most HELP_WIDTH columns, the first after strFirst (padded to
// nIndent, or alone on its line when longer), the others indented by nIndent. A word that begins
// with "-" never begins a line, which help2man would take for an option.
inline std::string HelpWrap(const std::string& strFirst, const std::string& strText,
                            size_t nIndent) {
    std::vector<std::string> units;
    std::istringstream words(strText);
    for (std::string strWord; words >> strWord;) {
        if (strWord[0] == '-' && !units.empty()) {
            units.back() += " " + strWord;
        } else {
            units.push_back(strWord);
        }
    }
    std::string strOut;
    std::string strLine = strFirst;  // the line being filled; its text begins at nIndent
    if (!strFirst.empty() && strFirst.size() + 2 > nIndent) {
        strOut = strFirst + "\n";
        strLine.clear();
    }
    size_t nUsed = 0;  // columns of text on strLine
    for (const std::string& strUnit : units) {
        if (nUsed > 0 && nIndent + nUsed + 1 + strUnit.size() > HELP_WIDTH) {
            strOut += strLine + "\n";
            strLine.clear();
            nUsed = 0;
        }
        if (nUsed == 0) {
            strLine.resize(nIndent, ' ');
            strLine += strUnit;
            nUsed = strUnit.size();
        } else {
            strLine += " " + strUnit;
            nUsed += 1 + strUnit.size();
        }
    }
    if (nUsed > 0 || !strLine.empty()) {
        strOut += strLine + "\n";
    }
    return strOut;
}

// A paragraph of running text, indented.
inline std::string HelpParagraph(const std::string& strText) {
    return HelpWrap(std::string(), strText, HELP_INDENT);
}

// One entry of a list: its tag, then its text from column nColumn.
inline std::string HelpEntry(const std::string& strTag, const std::string& strText,
                             size_t nColumn) {
    return HelpWrap(std::string(HELP_INDENT, ' ') + strTag, strText, nColumn);
}

class CHelpFormatter : public CLI::Formatter {
public:
    // strUsage: the usage lines in place of CLI11's, when not empty.
    explicit CHelpFormatter(std::string strUsage = std::string())
        : m_strUsage(std::move(strUsage)) {
        label("Positionals", "Arguments");
    }

    std::string make_usage(const CLI::App* pApp, std::string strName) const override {
        return m_strUsage.empty() ? CLI::Formatter::make_usage(pApp, strName) : m_strUsage;
    }

    std::string make_description(const CLI::App* pApp) const override {
        return HelpWrap(std::string(), pApp->get_description(), 0);
    }

    std::string make_option(const CLI::Option* pOption, bool bPositional) const override {
        return HelpWrap(std::string(HELP_INDENT, ' ') + make_option_name(pOption, bPositional) +
                            make_option_opts(pOption),
                        make_option_desc(pOption), HELP_TEXT_COLUMN);
    }

    std::string make_option_opts(const CLI::Option* pOption) const override {
        if (pOption->get_type_size() == 0) {
            return std::string();  // a flag
        }
        const bool bMany = pOption->get_expected_max() >= CLI::detail::expected_max_vector_size;
        if (pOption->get_positional()) {
            return bMany ? "..." : "";
        }
        return " " + ValueName(pOption) + (bMany ? "..." : "");
    }

    std::string make_option_desc(const CLI::Option* pOption) const override {
        // CLI11's own flags, in the words of the rest.
        if (pOption->check_lname("help")) {
            return "Show this help and exit";
        }
        if (pOption->check_lname("version")) {
            return "Show the version and exit";
        }
        return pOption->get_description();
    }

protected:
    // The name of an option's value: its type name without what validators appended (after the
    // first ':'), and VALUE for the parser's own type words.
    virtual std::string ValueName(const CLI::Option* pOption) const {
        std::string strName = pOption->get_type_name();
        strName = strName.substr(0, strName.find(':'));
        for (const char* pszParserWord : {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN"}) {
            if (strName == pszParserWord) {
                return "VALUE";
            }
        }
        return strName;
    }

private:
    std::string m_strUsage;
};

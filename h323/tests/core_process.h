#pragma once
// A terminal of the end-to-end tests: core_peer (the whole service in a
// process of its own) started with its settings, its event lines read with a
// deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "erl_peer.h"

// A terminal's event lines ("@@ ..."), read up to the first that matches.
class Core
{
public:
    Core(const std::string& ip, const std::vector<std::string>& settings)
    {
        std::vector<std::string> argv{CORE_PEER, ip};
        argv.insert(argv.end(), settings.begin(), settings.end());
        process_ = std::make_unique<h323test::ChildProcess>(argv);
    }
    bool send(const std::string& line) { return process_->send(line); }
    // The first event line matching the pattern; its match groups in `m`.
    bool expect(const std::string& pattern, std::smatch* m = nullptr)
    {
        const std::regex re(pattern);
        for (size_t i = 0; i < seen_.size(); ++i)
            if (std::regex_search(seen_[i], re))
            {
                take(i, re, m);
                return true;
            }
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end &&
               process_->readLine(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())))
        {
            // The service log's colour reset may stand before the marker.
            const size_t at = line.find("@@ ");
            if (at == std::string::npos)
                continue;
            seen_.push_back(line.substr(at + 3));
            if (std::regex_search(seen_.back(), re))
            {
                take(seen_.size() - 1, re, m);
                return true;
            }
        }
        std::string unmatched;
        for (const std::string& s : seen_)
            unmatched += "\n  " + s;
        ADD_FAILURE() << "no event matching " << pattern << "; unmatched events:" << unmatched;
        return false;
    }

private:
    // Takes the matched line off the list; `m` refers to it until the next expect.
    void take(size_t i, const std::regex& re, std::smatch* m)
    {
        held_ = seen_[i];
        seen_.erase(seen_.begin() + static_cast<long>(i));
        if (m != nullptr)
            std::regex_search(held_, *m, re);
    }
    std::unique_ptr<h323test::ChildProcess> process_;
    std::vector<std::string> seen_;
    std::string held_;
};


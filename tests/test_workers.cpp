// The worker threads' split of a range: every index once, the parts in
// order, the error of the lowest failing part; likewise their share of a
// range in chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/workers.h"

TEST(Workers, EveryIndexOnceInContiguousParts) {
    const struct {
        int threads, n, min_part, parts;
    } cases[] = {{1, 1000, 64, 1}, {3, 1000, 64, 3}, {4, 100, 64, 1}, {4, 130, 64, 2}, {3, 2, 1, 2}, {2, 0, 64, 1}};
    for (const auto& c : cases) {
        rom::Workers w(c.threads);
        ASSERT_EQ(w.threads(), c.threads);
        for (int round = 0; round < 3; ++round) {  // the same workers, round after round
            std::vector<int> hits(static_cast<std::size_t>(c.n), 0);
            std::vector<std::pair<int, int>> ranges;
            std::mutex lock;
            w.split(
                c.n,
                [&](int first, int last) {
                    for (int i = first; i < last; ++i) ++hits[static_cast<std::size_t>(i)];
                    const std::lock_guard<std::mutex> hold(lock);
                    ranges.emplace_back(first, last);
                },
                c.min_part);
            EXPECT_EQ(hits, std::vector<int>(static_cast<std::size_t>(c.n), 1)) << c.threads << " " << c.n;
            std::sort(ranges.begin(), ranges.end());
            std::vector<std::pair<int, int>> expected;
            for (int p = 0; p < c.parts; ++p)
                expected.emplace_back(c.n * p / c.parts, c.n * (p + 1) / c.parts);
            EXPECT_EQ(ranges, expected) << c.threads << " " << c.n;
        }
    }
}

TEST(Workers, TheLowestFailingPartsErrorIsRethrown) {
    rom::Workers w(4);
    for (int round = 0; round < 5; ++round) {
        try {
            w.split(400, [](int first, int) {
                if (first >= 100) throw std::runtime_error("part from " + std::to_string(first));
            });
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "part from 100");
        }
    }
    int sum = 0;  // and the workers still work afterwards
    w.split(4, [&](int first, int last) { sum += last - first; }, 4);
    EXPECT_EQ(sum, 4);
}

// share: chunks of `chunk` indices (the last one shorter; on one thread all
// at once), each taken once, by whichever thread comes free; the error of the lowest failing chunk wins
// even where a later one fails first.
TEST(Workers, SharedChunksCoverEveryIndexOnce) {
    const struct {
        int threads, n, chunk;
    } cases[] = {{1, 1000, 32}, {3, 1000, 32}, {2, 1001, 32}, {3, 10, 32}, {2, 0, 32}, {3, 7, 1}};
    for (const auto& c : cases) {
        rom::Workers w(c.threads);
        for (int round = 0; round < 3; ++round) {
            std::vector<int> hits(static_cast<std::size_t>(c.n), 0);
            std::vector<std::pair<int, int>> ranges;
            std::mutex lock;
            w.share(
                c.n,
                [&](int first, int last) {
                    for (int i = first; i < last; ++i) ++hits[static_cast<std::size_t>(i)];
                    const std::lock_guard<std::mutex> hold(lock);
                    ranges.emplace_back(first, last);
                },
                c.chunk);
            EXPECT_EQ(hits, std::vector<int>(static_cast<std::size_t>(c.n), 1)) << c.threads << " " << c.n;
            std::sort(ranges.begin(), ranges.end());
            std::vector<std::pair<int, int>> expected;
            if (c.threads == 1)  // one thread: all at once
                expected.emplace_back(0, c.n);
            else
                for (int k = 0; k * c.chunk < c.n || (k == 0 && c.n == 0); ++k)
                    expected.emplace_back(k * c.chunk, std::min(c.n, (k + 1) * c.chunk));
            EXPECT_EQ(ranges, expected) << c.threads << " " << c.n;
        }
    }
    rom::Workers w(2);
    for (int round = 0; round < 3; ++round) {
        try {
            w.share(
                400,
                [](int first, int) {
                    if (first == 100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (first >= 100) throw std::runtime_error("chunk from " + std::to_string(first));
                },
                10);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "chunk from 100");
        }
    }
}

// SPDX-License-Identifier: MIT
// The include graph of the modules under lib/ and src/ (a module is a .hpp/.cpp pair):
// the support library never reaches into the programs, and no two modules depend on
// each other, directly or around a longer circle, so that every module can be read and
// tested with only what lies below it.
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using graph = std::map<std::string, std::set<std::string>>;

// Module name ("lib/frame") -> the modules its files include. A quoted include names a
// file beside the including one, or else one of lib/.
graph read_graph(const fs::path &top)
{
    graph g;
    for (const char *dir : {"lib", "src"}) {
        for (const fs::directory_entry &e : fs::directory_iterator(top / dir)) {
            const fs::path &p = e.path();
            if (p.extension() != ".cpp" && p.extension() != ".hpp")
                continue;
            const std::string module = std::string(dir) + "/" + p.stem().string();
            std::set<std::string> &edges = g[module];
            std::ifstream in(p);
            std::string line;
            while (std::getline(in, line)) {
                const std::string prefix = "#include \"";
                if (line.rfind(prefix, 0) != 0)
                    continue;
                const std::string name = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
                const std::string owner = fs::exists(top / dir / name) ? dir : "lib";
                const std::string target = owner + "/" + fs::path(name).stem().string();
                if (target != module)
                    edges.insert(target);
            }
        }
    }
    return g;
}

// A circle through the graph as "a -> b -> a", or "" when there is none.
std::string find_circle(const graph &g)
{
    std::map<std::string, int> state; // 1 on the current path, 2 finished
    std::vector<std::string> path;
    std::string found;
    auto visit = [&](auto &&self, const std::string &m) -> void {
        state[m] = 1;
        path.push_back(m);
        auto it = g.find(m);
        if (it != g.end())
            for (const std::string &t : it->second) {
                if (!found.empty())
                    break;
                if (state[t] == 1) {
                    bool on = false;
                    for (const std::string &q : path)
                        if (on || q == t) {
                            on = true;
                            found += q + " -> ";
                        }
                    found += t;
                } else if (state[t] == 0) {
                    self(self, t);
                }
            }
        path.pop_back();
        state[m] = 2;
    };
    for (const auto &[m, edges] : g)
        if (found.empty() && state[m] == 0)
            visit(visit, m);
    return found;
}

TEST(module_graph, the_finder_sees_a_circle)
{
    const graph circle = {{"lib/a", {"lib/b"}}, {"lib/b", {"lib/c"}}, {"lib/c", {"lib/a"}}};
    EXPECT_EQ(find_circle(circle), "lib/a -> lib/b -> lib/c -> lib/a");
    const graph diamond = {{"src/a", {"lib/b", "lib/c"}}, {"lib/b", {"lib/c"}}, {"lib/c", {}}};
    EXPECT_EQ(find_circle(diamond), "");
}

TEST(module_graph, arrows_point_one_way)
{
    const graph g = read_graph(basalt_test::source_dir());
    ASSERT_TRUE(g.count("lib/frame") && g.count("src/copy")) << "sources not found under " << basalt_test::source_dir();
    EXPECT_EQ(find_circle(g), "");
    for (const auto &[m, edges] : g)
        for (const std::string &t : edges)
            EXPECT_FALSE(m.rfind("lib/", 0) == 0 && t.rfind("src/", 0) == 0) << m << " includes " << t;
}

} // namespace

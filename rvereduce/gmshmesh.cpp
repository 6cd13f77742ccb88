/*
 * Turns quadrilaterals given by arbitrary node tags into a mesh numbered from 1, leaving out nodes
 * that no element uses. An index array sorted by tag ties the steps together: one sorted position
 * leads to a tag, its new number and its coordinates. Elements are then renumbered and turned to
 * one sense of rotation.
 */
#include "rvereduce/gmshmesh.h"

#include <algorithm>
#include <numeric>

#include "aux/error.h"

namespace rom::rve {

Mesh number_quads(const TaggedQuads& q, const std::string& source) {
    const std::size_t nn = q.node_tags.size(), ne = q.phase.size();
    if (ne == 0) fail_input(source + " holds no quadrilaterals");
    // Node tags sorted, with their position in the input.
    std::vector<std::size_t> order(nn);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return q.node_tags[a] < q.node_tags[b]; });
    auto position = [&](std::size_t tag, std::size_t e) {
        const auto it = std::lower_bound(order.begin(), order.end(), tag,
                                         [&](std::size_t i, std::size_t t) { return q.node_tags[i] < t; });
        // A tag in a gap lands on the next larger one, hence the equality test. Of equal tags only
        // the first in sorted order is found; the others stay unused.
        if (it == order.end() || q.node_tags[*it] != tag)
            fail_input(source + ": element " + std::to_string(e + 1) + " refers to node " + std::to_string(tag) +
                       ", which is not among the nodes");
        return static_cast<std::size_t>(it - order.begin());
    };
    // Used nodes get numbers 1, 2, ... in the order of their tags.
    std::vector<std::int32_t> number(nn, 0);
    // Here 1 only marks a node as used; the next loop replaces it by the number. Tags 10, 20, 30
    // with 20 unused get 1, 0, 2.
    for (std::size_t e = 0; e < ne; ++e)
        for (std::size_t a = 0; a < 4; ++a) number[position(q.quad_nodes[4 * e + a], e)] = 1;
    Mesh m;
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) number[k] = ++m.numnp;
    m.numel = static_cast<std::int32_t>(ne);
    m.xx = Table<double>(2, m.numnp);
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) {
            m.xx(1, number[k]) = q.xy[2 * order[k]];
            m.xx(2, number[k]) = q.xy[2 * order[k] + 1];
        }
    m.els = Table<std::int32_t>(4, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    // Becomes the largest phase number, not a count: phases 1 and 3 give 3.
    m.nph = 1;
    for (std::size_t e = 0; e < ne; ++e) {
        std::int32_t v[4];
        for (std::size_t a = 0; a < 4; ++a) v[a] = number[position(q.quad_nodes[4 * e + a], e)];
        // Twice the signed area (shoelace), in the order of the corners.
        double area2 = 0;
        for (int a = 0; a < 4; ++a) {
            const int b = (a + 1) % 4;
            area2 += m.xx(1, v[a]) * m.xx(2, v[b]) - m.xx(1, v[b]) * m.xx(2, v[a]);
        }
        if (area2 == 0) fail_input(source + ": element " + std::to_string(e + 1) + " has no area");
        // Clockwise corners: 1 2 3 4 becomes 1 4 3 2, keeping the first.
        if (area2 < 0) std::swap(v[1], v[3]);
        const auto el = static_cast<std::int32_t>(e + 1);
        for (int a = 0; a < 4; ++a) m.els(a + 1, el) = v[a];
        m.mat(el) = q.phase[e];
        m.nph = std::max(m.nph, q.phase[e]);
    }
    return m;
}

}  // namespace rom::rve

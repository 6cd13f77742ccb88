// Reads strains (e1 e2 e3 per line) and integrates them, as one point and as
// a batch of three copies of it; prints per step the stress and the first
// state value, 17 significant digits.
#include <rompoint/rompoint.hpp>

#include <cstdio>
#include <iostream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::fprintf(stderr, "rompoint %s (%d)\n", rompoint::version(), rompoint::version_number());
    try {
        const rompoint::Model model = rompoint::Model::load(argv[1]);
        rompoint::Workspace ws(model);
        rompoint::ThreadPool pool(2);
        const std::size_t k = model.state_size();
        std::vector<double> state(k), states(3 * k), stresses(9), tangents(27);
        std::vector<rompoint::Status> status(3);
        model.initial_state(state);
        for (int i = 0; i < 3; ++i) model.initial_state(std::span(states).subspan(i * k, k));
        double e[3];
        while (std::cin >> e[0] >> e[1] >> e[2]) {
            double sig[3], tan[9];
            if (model.integrate(e, state, state, sig, tan, ws) != rompoint::Status::converged) {
                std::fprintf(stderr, "%s\n", ws.message());
                return 1;
            }
            const double eps[9] = {e[0], e[1], e[2], e[0], e[1], e[2], e[0], e[1], e[2]};
            if (model.integrate_batch(eps, states, states, stresses, tangents, status, pool) != 0) return 1;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    if (stresses[3 * i + j] != sig[j]) return 3;
            std::printf("%.17g %.17g %.17g %.17g\n", sig[0], sig[1], sig[2], state[0]);
        }
    } catch (const rompoint::Error& x) {
        std::fprintf(stderr, "%s\n", x.what());
        return 2;
    }
    return 0;
}

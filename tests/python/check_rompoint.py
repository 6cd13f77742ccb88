"""A Python host of the rompoint module, driven by test_api_python.

    check_rompoint.py MODEL POINTS UNSTABLE

MODEL is a model folder, POINTS a file of "path e1 e2 e3" lines (one
increment each, from the state at rest) and "point e1 e2 e3 s1 .. sk" lines
(one point each: strain and state), UNSTABLE a model whose 21st increment of
the path does not converge. Prints every result with repr (exact round trip)
for the caller to compare with the C++ interface, and what the errors say.
"""
import sys

import numpy as np

import rompoint


def numbers(values):
    return " ".join(repr(float(v)) for v in np.ravel(values))


def main(model_dir, points_file, unstable_dir):
    model = rompoint.Model(model_dir)
    print("model", model.modes, model.phases, model.state_size, model.sample_points(1))
    path, strains, states = [], [], []
    with open(points_file) as f:
        for line in f:
            kind, *rest = line.split()
            values = [float(v) for v in rest]
            if kind == "path":
                path.append(values)
            else:
                strains.append(values[:3])
                states.append(values[3:])

    # The path increment after increment, the state kept by the host.
    state = model.initial_state()
    for eps in path:
        stress, tangent, state = model.integrate(np.array(eps), state)
        print("step", numbers(stress), numbers(tangent), numbers(state))

    # The same points at once: on three threads, on the default pool, and
    # point by point; all three agree to the bit.
    strains, states = np.array(strains), np.array(states)
    batches = [model.integrate_batch(strains, states, rompoint.ThreadPool(3)),
               model.integrate_batch(strains, states)]
    for i in range(len(strains)):
        try:
            serial = model.integrate(strains[i], states[i])
            status = rompoint.CONVERGED
        except rompoint.IntegrationError as e:
            serial, status = None, e.status
        for stresses, tangents, new_states, statuses in batches:
            assert statuses[i] == status, (i, statuses[i], status)
            if serial is not None:
                assert np.array_equal(stresses[i], serial[0]) and np.array_equal(tangents[i], serial[1])
                assert np.array_equal(new_states[i], serial[2])
            else:
                assert np.array_equal(new_states[i], states[i], equal_nan=True)
        stresses, tangents, new_states, statuses = batches[0]
        if status == rompoint.CONVERGED:
            print("point", status, numbers(stresses[i]), numbers(tangents[i]), numbers(new_states[i]))
        else:
            print("point", status, rompoint.status_name(int(status)))

    # Errors are exceptions with the library's message.
    try:
        rompoint.Model(unstable_dir + "/missing")
    except rompoint.Error as e:
        print("load error:", e)
    for call in (lambda: model.integrate(np.zeros(2), model.initial_state()),
                 lambda: model.integrate(np.zeros(3), np.zeros(model.state_size + 1)),
                 lambda: model.integrate_batch(np.zeros((4, 3)), model.initial_states(3))):
        try:
            call()
        except ValueError as e:
            print("value error:", e)
    unstable = rompoint.Model(unstable_dir)
    state = unstable.initial_state()
    for eps in path[:20]:
        _, _, state = unstable.integrate(np.array(eps), state)
    try:
        unstable.integrate(np.array(path[20]), state)
    except rompoint.IntegrationError as e:
        print("integration error:", e.status, e.reason, e, isinstance(e, rompoint.Error))
    _, _, kept, statuses = unstable.integrate_batch(np.array([path[20], path[19]]), np.array([state, state]))
    print("batch statuses", [int(s) for s in statuses], np.array_equal(kept[0], state))


if __name__ == "__main__":
    main(*sys.argv[1:])

/* Reads strains (e1 e2 e3 per line) and integrates them through the C
 * interface; prints per step the stress and the first state value. */
#include <rompoint/rompoint.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    rompoint_model* model = NULL;
    if (argc != 2) return 2;
    fprintf(stderr, "rompoint %s (%d)\n", rompoint_version(), rompoint_version_number());
    if (rompoint_model_load(argv[1], &model) != ROMPOINT_CONVERGED) {
        fprintf(stderr, "%s\n", rompoint_message());
        return 2;
    }
    double* state = malloc(sizeof(double) * (size_t)rompoint_state_size(model));
    rompoint_workspace* ws = NULL;
    if (!state || rompoint_workspace_new(model, &ws) != ROMPOINT_CONVERGED) return 2;
    rompoint_initial_state(model, state);
    double e[3], sig[3], tan[9];
    while (scanf("%lf %lf %lf", &e[0], &e[1], &e[2]) == 3) {
        const int s = rompoint_integrate(model, ws, e, state, state, sig, tan);
        if (s != ROMPOINT_CONVERGED) {
            fprintf(stderr, "%s: %s\n", rompoint_status_name(s), rompoint_message());
            return 1;
        }
        printf("%.17g %.17g %.17g %.17g\n", sig[0], sig[1], sig[2], state[0]);
    }
    rompoint_workspace_free(ws);
    rompoint_model_free(model);
    free(state);
    return 0;
}

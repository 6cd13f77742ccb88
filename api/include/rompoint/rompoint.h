/* rompoint: the reduced-order material point of a multi-phase
 * microstructure, plane strain or 3-D, C interface (also for Fortran through
 * iso_c_binding).
 *
 * A model is loaded once and is read-only afterwards: share one handle
 * between threads. A point's state is an array of rompoint_state_size()
 * doubles that the host keeps. Strains and stresses have
 * n = rompoint_model_components() components: of a plane-strain model 3
 * (11, 22, sqrt(2) * 12), of a 3-D model 6 (11, 22, 33, sqrt(2) * 23,
 * sqrt(2) * 13, sqrt(2) * 12); tangents are n x n, column-major.
 *
 * Every function returns a status (ROMPOINT_CONVERGED, 0, on success) or a
 * plain value; after a failure, rompoint_message() gives the reason, per
 * thread. Nothing is printed. */
#ifndef ROMPOINT_H
#define ROMPOINT_H

#include <stddef.h>

#if defined(ROMPOINT_BUILDING)
#define ROMPOINT_C_API __attribute__((visibility("default")))
#else
#define ROMPOINT_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rompoint_model rompoint_model;
typedef struct rompoint_workspace rompoint_workspace;
typedef struct rompoint_pool rompoint_pool;

enum rompoint_status {
    ROMPOINT_CONVERGED = 0,
    ROMPOINT_NOT_CONVERGED = 1,    /* the Newton iteration on the mode coefficients */
    ROMPOINT_SINGULAR = 2,         /* the reduced system matrix */
    ROMPOINT_LAW_FAILURE = 3,      /* a phase law's own iteration */
    ROMPOINT_INVALID_ARGUMENT = 4, /* a null pointer, a count out of range, a workspace of another model,
                                      a strain or state value not finite, an accumulated plastic strain below 0 */
    ROMPOINT_LOAD_ERROR = 5,       /* the model files: missing, malformed */
    ROMPOINT_OUT_OF_MEMORY = 6
};

/* The library's version: "major.minor.patch", and as 10000 major + 100 minor + patch. */
ROMPOINT_C_API const char* rompoint_version(void);
ROMPOINT_C_API int rompoint_version_number(void);

/* Loads the model files of `folder` (or the packed model file of rvereduce pack) into *model. */
ROMPOINT_C_API int rompoint_model_load(const char* folder, rompoint_model** model);
ROMPOINT_C_API void rompoint_model_free(rompoint_model* model);
ROMPOINT_C_API int rompoint_model_modes(const rompoint_model* model);
ROMPOINT_C_API int rompoint_model_phases(const rompoint_model* model);
/* Strain and stress components of a point: 3 (plane strain) or 6 (3-D); 0 for a null model. */
ROMPOINT_C_API int rompoint_model_components(const rompoint_model* model);
/* Sample points of phase p (1 .. phases). */
ROMPOINT_C_API int rompoint_model_sample_points(const rompoint_model* model, int p);
/* Doubles in a point's state: the mode coefficients, then the history. */
ROMPOINT_C_API int rompoint_state_size(const rompoint_model* model);
/* Writes the state of a point at rest (rompoint_state_size values). */
ROMPOINT_C_API int rompoint_initial_state(const rompoint_model* model, double* state);

/* Scratch of rompoint_integrate, one per thread. */
ROMPOINT_C_API int rompoint_workspace_new(const rompoint_model* model, rompoint_workspace** workspace);
ROMPOINT_C_API void rompoint_workspace_free(rompoint_workspace* workspace);

/* One increment of one point: strain (n) at its end, state_old at its start;
 * on success stress (n), tangent (n x n) and state_new (may equal state_old).
 * On failure the state is that of the start and stress, tangent are
 * untouched. A null workspace uses one kept per thread. */
ROMPOINT_C_API int rompoint_integrate(const rompoint_model* model, rompoint_workspace* workspace,
                                      const double* strain, const double* state_old, double* state_new,
                                      double* stress, double* tangent);
/* The same for an increment of dt seconds, for phases with a viscosity
 * (dt = 0: rate-independent, what rompoint_integrate integrates). */
ROMPOINT_C_API int rompoint_integrate_dt(const rompoint_model* model, rompoint_workspace* workspace, double dt,
                                         const double* strain, const double* state_old, double* state_new,
                                         double* stress, double* tangent);

/* Threads for the batch call (0: one per core this process may run on; at most
   4 per usable core, at least 64: more, or threads the system will not start,
   give ROMPOINT_INVALID_ARGUMENT with the reason in rompoint_message()). */
ROMPOINT_C_API int rompoint_pool_new(int threads, rompoint_pool** pool);
ROMPOINT_C_API void rompoint_pool_free(rompoint_pool* pool);
ROMPOINT_C_API int rompoint_pool_threads(const rompoint_pool* pool);

/* n points at once, c = rompoint_model_components(): strains n x c, states
 * n x state_size, stresses n x c, tangents n x c x c (point-major), statuses
 * n. Bit-identical to n calls of
 * rompoint_integrate. Returns the number of points that failed, or -1 for
 * invalid arguments (the message says which). */
ROMPOINT_C_API long rompoint_integrate_batch(const rompoint_model* model, rompoint_pool* pool, long n,
                                             const double* strains, const double* states_old, double* states_new,
                                             double* stresses, double* tangents, int* statuses);
/* The same with every increment lasting dt seconds (0: rompoint_integrate_batch). */
ROMPOINT_C_API long rompoint_integrate_batch_dt(const rompoint_model* model, rompoint_pool* pool, long n, double dt,
                                                const double* strains, const double* states_old, double* states_new,
                                                double* stresses, double* tangents, int* statuses);

/* The trained range recorded with the model (accuracy.toml): 1 if there is
 * one, else 0; *equivalent receives its largest equivalent strain (0 without). */
/* The one line of what the model's accuracy.toml says of its accuracy ("" without one). */
ROMPOINT_C_API const char* rompoint_accuracy_summary(const rompoint_model* model);
ROMPOINT_C_API int rompoint_trained_range(const rompoint_model* model, double* equivalent);
/* flags[i] = 1 where point i's strain (strains[c i .. c i + c)) lies outside the
 * trained range, else 0 (all 0 without a range); returns how many are
 * outside, or -1 for invalid arguments. */
ROMPOINT_C_API long rompoint_outside_training(const rompoint_model* model, long n, const double* strains,
                                              unsigned char* flags);

/* The reason of this thread's last failure ("" if none yet). */
ROMPOINT_C_API const char* rompoint_message(void);
/* A short English name of a status. */
ROMPOINT_C_API const char* rompoint_status_name(int status);

/* The user-material entry of structural finite-element codes (the argument
 * list of a UMAT). A plane-strain model: ntens = 4 (ndi = 3, nshr = 1),
 * components 11, 22, 33, 12 with the engineering shear gamma12 = 2 eps12,
 * ddsdde in that convention. A 3-D model: ntens = 6 (ndi = 3, nshr = 3),
 * components 11, 22, 33, 12, 13, 23 with engineering shears gamma = 2 eps,
 * ddsdde 6 x 6 in that order and convention. Fortran calls it as `call rompoint_umat(stress, statev, ...)`
 * with every argument by reference (and the hidden length of cmname last).
 *
 * The model folder is the environment variable ROMPOINT_MODEL, or, when
 * props(1) = k >= 1, ROMPOINT_MODEL_k; each folder is loaded once per
 * process. statev holds the point's state: nstatv >= rompoint_state_size()
 * (rompoint_umat_nstatv() tells it); statev(1 .. modes) are the mode
 * coefficients. A state of zeros is a point at rest (its Newton iteration
 * starts from zero); rompoint_sdvini gives the driver's start instead.
 *
 * Plane strain, out of plane: stress(3) and row and column 3 of ddsdde are 0
 * (the reduced model carries no out-of-plane stress); the strain's 33
 * component is ignored.
 * sse, spd, scd, rpl and the thermal arguments are not written.
 * On a numerical failure statev and stress are left as they were and pnewdt
 * is set to 0.5 (a smaller increment, please). On a setup error (model not
 * loadable, nstatv too small, ntens not the model's 4 or 6) pnewdt is set to -1; the message
 * goes to the handler given to rompoint_set_message_handler, if any, and to
 * rompoint_message(). */
ROMPOINT_C_API void rompoint_umat_(double* stress, double* statev, double* ddsdde, double* sse, double* spd,
                                   double* scd, double* rpl, double* ddsddt, double* drplde, double* drpldt,
                                   const double* stran, const double* dstran, const double* time,
                                   const double* dtime, const double* temp, const double* dtemp,
                                   const double* predef, const double* dpred, const char* cmname, const int* ndi,
                                   const int* nshr, const int* ntens, const int* nstatv, const double* props,
                                   const int* nprops, const double* coords, const double* drot, double* pnewdt,
                                   const double* celent, const double* dfgrd0, const double* dfgrd1,
                                   const int* noel, const int* npt, const int* layer, const int* kspt,
                                   const int* kstep, const int* kinc, size_t cmname_length);

/* The state of a point at rest for the entry's model (as a host's SDVINI
 * would set it): statev(1 .. modes) = 1e-6, the history zero. */
ROMPOINT_C_API void rompoint_sdvini_(double* statev, const double* coords, const int* nstatv, const int* ncrds,
                                     const int* noel, const int* npt, const int* layer, const int* kspt);

/* State variables the entry needs with the model of props(1) = k (0: the
 * folder of ROMPOINT_MODEL); -1 if that model cannot be loaded. */
ROMPOINT_C_API int rompoint_umat_nstatv(int k);

/* Where the entry's setup errors go: handler(message, noel, npt), from any
 * thread. A null handler keeps them in rompoint_message() only. */
ROMPOINT_C_API void rompoint_set_message_handler(void (*handler)(const char* message, int noel, int npt));

#ifdef __cplusplus
}
#endif

#endif /* ROMPOINT_H */

/* The interface of libosyux for language agents.
 *
 * Calling order:
 *
 *   InitializeZERIV                once, when the runtime's own libraries are loaded
 *     HandleBeforeStart            for each invocation
 *       any number of filters
 *     HandleBeforeComplete
 *   TerminateZERIV                 optional: exit() cleans up too
 *
 * Every function may be called from any thread and at any time; none throws or changes errno.
 * Texts are NUL-terminated UTF-8 and stay the caller's. A null pointer is an empty text.
 *
 * A filter returns true when the event may go ahead. It does so without checking before the first
 * invocation, after TerminateZERIV, and when IsFunctionVersionAllowed() is false. A filter that
 * blocks does not return at all under QUORVEL_HALT_ON_BLOCK=true: the process exits with status 1.
 */
#ifndef OS_YUX_H
#define OS_YUX_H

#include <stdbool.h> /* NOLINT(modernize-deprecated-headers): this is C too */

#ifdef __cplusplus
extern "C" {
#endif
#pragma GCC visibility push(default)

/* Starts the engine, intercepts the runtime's libraries and fetches the policies. A second call
 * does nothing until TerminateZERIV has been called.
 *
 * library      the path of libosyux.so, or of its directory. Child processes preload it from
 *              there, and the configuration file lies beside it.
 * environment  a JSON object of values that win over the process environment; may be empty. */
void InitializeZERIV(const char* library, const char* environment);

/* Ends a running invocation, delivers what is queued and stops the engine. Waits for the checks
 * that other threads are in. */
void TerminateZERIV(void);

/* Whether this version of the function is checked: AWS_LAMBDA_FUNCTION_VERSION is unset or
 * "$LATEST". The version is read as the policies are fetched for it, once when InitializeZERIV
 * starts the engine: from its JSON, or else from the process environment. */
bool IsFunctionVersionAllowed(void);

/* Opens an invocation. An empty id or name stands for the previous invocation's, or at first for
 * what the environment says. */
void HandleBeforeStart(const char* functionId, const char* functionName, const char* sourceIp,
                       const char* requestId);

/* Closes the invocation and posts its report, on the calling thread. */
void HandleBeforeComplete(void);

/* Looks for an attack in the function's data. type is "input" or "output", and says which of the
 * two texts is looked at. Like every text here, each ends at its first NUL byte, and nothing
 * behind one is looked at. So an agent sends a NUL in the data as "%00": the library decodes it,
 * and judges the pieces on either side of it each on its own. The same holds for the code that
 * HasCodeInjection is given. */
bool HandleIoFilter(const char* type, const char* input, const char* output);

/* True when code holds an attack, and also whenever it cannot be checked. Reports nothing. */
bool HasCodeInjection(const char* code);

/* Judges a call of a cloud API. apiType is "request" or "response". */
bool HandleApiFilter(const char* apiType, const char* data, const char* service, const char* action,
                     const char* resource, const char* response);

/* The same for data that arrives in pieces. Start returns the id for the other two, or -1 when the
 * version is not checked (IsFunctionVersionAllowed() is false), before InitializeZERIV and after
 * TerminateZERIV. Before the first invocation it returns an id all the same, and the pieces are
 * allowed unchecked. Data is judged whenever 10240 bytes have gathered, and at Complete, which
 * must be called to release the id: on the rest, or on empty data when nothing of the call has been
 * judged before, as for a delete. An unknown id is allowed. */
int HandleApiFilterChunksStart(const char* apiType, const char* service, const char* action,
                               const char* resource);
bool HandleApiFilterChunks(int id, const char* chunk);
bool HandleApiFilterChunksComplete(int id);

/* Judges an HTTP request by its method and by its URL without the query. httpType is "request" or
 * "response". The last text is accepted and not used. */
bool HandleHTTPFilter(const char* httpType, const char* data, const char* method, const char* url,
                      const char* port, const char* unused);

/* The numbers by which the library knows the runtimes: 1 to 10, in this order. */
unsigned PYTHON38_ENV(void);
unsigned PYTHON37_ENV(void);
unsigned PYTHON36_ENV(void);
unsigned PYTHON27_ENV(void);
unsigned NODEJS_ENV(void);
unsigned JAVA8_ENV(void);
unsigned JAVA11_ENV(void);
unsigned CSHARP21_ENV(void);
unsigned CSHARP31_ENV(void);
unsigned UNKNOWN_ENV(void);

#pragma GCC visibility pop
#ifdef __cplusplus
}
#endif

#endif /* OS_YUX_H */

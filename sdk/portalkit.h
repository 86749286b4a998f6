/* portalkit: the publisher SDK's exported interface.
 *
 * The host starts the SDK with its game id, logs the player in through the
 * publisher portal's login page, takes in-game payments through the portal's
 * pay page, and tells the SDK the process id of the game client it started.
 * Callbacks run on the calling thread before the export returns; a null
 * callback is allowed. The host owns every pointer it passes; the SDK copies
 * what it keeps and never writes through them.
 */
#ifndef KIVO_PORTALKIT_H
#define KIVO_PORTALKIT_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PORTALKIT_BUILD)
#define PORTALKIT_API __attribute__((visibility("default")))
#else
#define PORTALKIT_API
#endif

/* One payment as the game asks for it. */
typedef struct PayInfo {
    const wchar_t* goodsName; /* shown by the pay page */
    int32_t money;            /* amount */
    const wchar_t* server;    /* game server name; null counts as "" */
    const wchar_t* mark;      /* the host's order mark */
} PayInfo;

/* Receives the login data: "key=value" fields joined by '&' (uid, username,
 * time, token, ...), in the ANSI code page; "" when nobody logged in. */
typedef void (*LoginCallback)(const char* loginData);

/* Receives the payment's result code: 90001 refused or cancelled, 90002 test
 * mode succeeded, 90003 no session or refused order, 90010 any other order
 * answer, or the code the pay page reports. */
typedef void (*PayCallback)(int code);

/* Pay result codes the SDK itself reports. */
#define PORTALKIT_PAY_FAILED 90001
#define PORTALKIT_PAY_TEST_OK 90002
#define PORTALKIT_PAY_NO_SESSION 90003
#define PORTALKIT_PAY_OTHER 90010

/* Starts the SDK for a game; 1 when the login and pay addresses were
 * obtained, else 0. */
PORTALKIT_API int InitWqmSDK(const char* gameId);
/* Opens the portal's login page; calls the callback exactly once. */
PORTALKIT_API int DoQmLogin(LoginCallback callback);
/* Expires the portal's login cookies. */
PORTALKIT_API int DoQmLogout(void);
/* Takes one payment; calls the callback exactly once. */
PORTALKIT_API void DoQmPay(const PayInfo* info, PayCallback callback);
/* The SDK's version text. */
PORTALKIT_API const char* GetQmVersion(void);
/* The process id of the game client the host started; 0 when none runs. */
PORTALKIT_API void SetGameProcessId(uint32_t processId);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_PORTALKIT_H */

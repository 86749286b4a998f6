/* portalkit: the publisher SDK's exported interface.
 *
 * The host starts the SDK with its game id, logs the player in through the
 * publisher portal's login page, takes in-game payments through the portal's
 * pay page, and (a launcher) tells the SDK the process id of the game client
 * it started. docs/sdk.md is the guide: linking and shipping, the
 * configuration file, threads, and what the SDK does to the game's window
 * and process.
 *
 * Every call blocks the calling thread (login and pay run a modal dialog;
 * a service that does not answer holds a request for up to three
 * attempts), so call from a thread of your own, never from the one that
 * draws. Calls may come from any thread. Callbacks run on the calling
 * thread before the call returns; a null callback is allowed. The host owns
 * every pointer it passes; the SDK copies what it keeps and never writes
 * through them.
 *
 * "ANSI code page" below means GBK (code page 936), on Linux too.
 *
 * After a login the SDK may hide and show the game's window, and may END
 * THE PROCESS at once, without a callback and without exit handlers (a
 * refused game, a failed anti-addiction heartbeat, the player's "退出游戏"
 * in the anti-addiction pop-up): save as you go.
 *
 * Once the process's exit has begun (main returned, or exit was called),
 * every call answers at once and does nothing else: InitWqmSDK 0,
 * DoQmLogin "" (to its callback), DoQmPay 90003, DoQmLogout 0.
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

/* One payment as the game asks for it. wchar_t is 4 bytes on Linux: the
 * texts are zero-terminated UTF-32. */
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
 * mode succeeded, 90003 no session (no InitWqmSDK, nobody logged in) or
 * refused order, 90010 any other order answer, or the code the pay page
 * reports. */
typedef void (*PayCallback)(int code);

/* Pay result codes the SDK itself reports. */
#define PORTALKIT_PAY_FAILED 90001
#define PORTALKIT_PAY_TEST_OK 90002
#define PORTALKIT_PAY_NO_SESSION 90003
#define PORTALKIT_PAY_OTHER 90010

/* Starts the SDK for a game (an ASCII id); 1 when the login and pay
 * addresses were obtained, else 0. Call it once, first. */
PORTALKIT_API int InitWqmSDK(const char* gameId);
/* Opens the portal's login page; calls the callback exactly once. The
 * result is always 0: the callback tells the outcome. */
PORTALKIT_API int DoQmLogin(LoginCallback callback);
/* Expires the portal's login cookies; returns 0. */
PORTALKIT_API int DoQmLogout(void);
/* Takes one payment; calls the callback exactly once. */
PORTALKIT_API void DoQmPay(const PayInfo* info, PayCallback callback);
/* The SDK's version text. */
PORTALKIT_API const char* GetQmVersion(void);
/* For a launcher that keeps the SDK and starts the game as another
 * process: that process's id, 0 when none runs. A game that loads the SDK
 * itself does not call it. */
PORTALKIT_API void SetGameProcessId(uint32_t processId);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_PORTALKIT_H */

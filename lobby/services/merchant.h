#pragma once
// The merchant id and the key of the platform's account services: they sign
// the account's, the login screens' and the real-name requests, declared
// once for all of them. (The analytics service has a merchant id of its
// own, dataup.cpp.)

// Sent as "MerId" by those requests, put into most of their signatures, and
// the channel code's default ([Source] CO); the coin page's "os".
inline constexpr char kAccountMerchantId[] = "766819";
// Appended last to what those requests sign; never sent itself.
inline constexpr char kAccountSigningKey[] = "Qw7Rt2Zk9LmPx4Vb8Nc3Hs5";

// HRESULT-like results: the values the host's objects return, and their tests.
#ifndef PLATFORM_OBJECT_MODEL_RESULT_H_
#define PLATFORM_OBJECT_MODEL_RESULT_H_

#include <cstdint>

using HRESULT = int32_t;

// Written as unsigned hex so they read as the platform's own codes.
constexpr HRESULT MakeResult(uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeResult(0x80070057u);
// The host has not loaded (or failed to load) what the call needs.
inline constexpr HRESULT E_NOT_READY = MakeResult(0x80070015u);
// The data folder's file system is full: nothing was stored.
inline constexpr HRESULT E_DISK_FULL = MakeResult(0x80070070u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeResult(0x80040111u);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeResult(0x80040200u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeResult(0x80040202u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

#endif  // PLATFORM_OBJECT_MODEL_RESULT_H_

// The host's key in the configuration store (the registry's "SOFTWARE\Caldrin\Settings").
#ifndef HOST_HOST_CONFIG_H_
#define HOST_HOST_CONFIG_H_

// Values there: "DataFolder" and "ProductInfoKey".
inline constexpr char kHostConfigKey[] = "Settings";

#endif  // HOST_HOST_CONFIG_H_

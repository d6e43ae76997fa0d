// The connection point through which the administration object fires its events.
#ifndef INTERFACES_ZAV_MASTER_EVENTS_PROXY_H_
#define INTERFACES_ZAV_MASTER_EVENTS_PROXY_H_

#include "interfaces/zav_serve_lib.h"
#include "platform/object_model/connection_point.h"

class CProxy_IZAVMasterEvents : public platform::ConnectionPoint<_IZAVMasterEvents> {
 public:
  // Reaches every advised sink in slot order; a failing sink does not stop
  // the others. Returns the result of the last sink called.
  HRESULT Fire_ServiceShutdown() {
    return FireEach([](_IZAVMasterEvents* sink) { return sink->ServiceShutdown(); });
  }
};

#endif  // INTERFACES_ZAV_MASTER_EVENTS_PROXY_H_

#include "panel/panel_link.h"

PanelLink::PanelLink(HostCallbacks& callbacks) : callbacks_(callbacks) {
  PipeServer::instance().join(*this);
  joined_ = true;
}

PanelLink::~PanelLink() { shutDown(); }

void PanelLink::shutDown() {
  if (!joined_) return;
  joined_ = false;
  PipeServer::instance().leave(*this);
}

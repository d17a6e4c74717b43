// Placeholder until the update client lands.
#include "update/update_client_lifecycle.h"

void createUpdateClient(PluginInstance&) {}
void destroyUpdateClient(PluginInstance&) {}

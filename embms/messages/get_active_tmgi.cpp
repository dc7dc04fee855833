/*
 * Selects the active list in the query record that the GetTmgiList constructor has already zeroed.
 */
#include "embms/messages/get_active_tmgi.h"

namespace tavo {

GetActiveTmgi::GetActiveTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetActiveTmgi Constructor");
  setListType(WDS_EMBMS_TMGI_LIST_ACTIVE_V01);
}

GetActiveTmgi::~GetActiveTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetActiveTmgi Destructor");
}

}  // namespace tavo

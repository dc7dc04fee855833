/*
 * Replaces the list type 0 (active) left by the GetTmgiList constructor, so the query covers
 * available TMGIs.
 */
#include "embms/messages/get_available_tmgi.h"

namespace tavo {

GetAvailableTmgi::GetAvailableTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetAvailableTmgi Constructor");
  setListType(WDS_EMBMS_TMGI_LIST_AVAILABLE_V01);
}

GetAvailableTmgi::~GetAvailableTmgi() {
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "GetAvailableTmgi Destructor");
}

}  // namespace tavo

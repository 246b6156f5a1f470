/*
 * Base message marshalling writes and reads nothing, reporting stream state only.
 */
#include "tvx/transport/tvx_msg_base.h"

bool TVX_MSG_Base::marshal(ACE_OutputCDR& cdr) const { return cdr.good_bit(); }

void TVX_MSG_Base::demarshal(ACE_InputCDR&, const unsigned&, const bool&) {}

// A plug-in bound to a DLL of the stand-in instead of the Movara executable,
// so that pe_file_check can be seen to refuse it.
#include "plugin_frame.h"

MOVARA_LONG_TYPE MOVARA_CALL library_user_function_f(MOVARA_LONG_TYPE, void*, void*, void*, void*,
                                                     void*, void*, void*, void*) {
  em_error_reset();
  return ANSWER_NOT_HANDLED;
}

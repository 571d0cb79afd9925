// A test plug-in that the movara program loads as its SEQ import and that
// misuses Movara's calls the way a careless plug-in might: it registers the
// SEQ format and takes every .seq file, then, asked to import one, hands
// Movara a null pointer to dispose of and closes file handle 0 before
// answering that the file is not SEQ. The program must say so.
#include "plugin_frame.h"

MOVARA_LONG_TYPE MOVARA_CALL library_user_function_f(MOVARA_LONG_TYPE selector, void* argument_1, void* argument_2,
                                                     void*, void*, void*, void*, void*, void*) {
  switch (selector) {
    case MSG_FREG: {
      char name[] = "Misuse probe";
      flt_filter_format_register_external_e(4, FORMAT_ID_SEQ, name, static_cast<FM_FILE_IDENTIFIER_TYPE*>(argument_1),
                                            0, 0);
      return ANSWER_HANDLED;
    }
    case MSG_FORMAT_CHECK:
      if (argument_2 != nullptr) *static_cast<MOVARA_LONG_TYPE*>(argument_2) = FORMAT_ID_SEQ;
      return ANSWER_HANDLED;
    case MSG_IMPA:
      mm_pointer_dispose(nullptr);
      fm_file_close(0);
      return ANSWER_NOT_OF_FORMAT;
    default:
      return ANSWER_NOT_HANDLED;
  }
}

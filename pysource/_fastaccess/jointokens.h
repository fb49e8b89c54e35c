// JoinTokens(texts) of pysource._fastaccess.
#ifndef TREELENS_FASTACCESS_JOINTOKENS_H
#define TREELENS_FASTACCESS_JOINTOKENS_H

#include "pycompat.h"

#include "pyref.h"

namespace fastaccess {

/// New reference: the texts (any iterable) joined as JoinTokens joins them;
/// null with an exception on failure.
TL_HIDDEN PyObject *joinTokens(PyObject *Texts);

/// JoinTokens(texts) -> bytes: the token texts joined with conventional spacing.
TL_HIDDEN PyObject *f_join_tokens(PyObject *Self, PyObject *Args, PyObject *Kw);

} // namespace fastaccess

#endif

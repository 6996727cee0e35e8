#pragma once
// Solves of the optimiser's normal equations held in a CSparseMatrix (compressed rows
// refreshed by the caller).

#include "ZMath/CMatrix.h"
#include "ZMath/CSparseMatrix.h"

// x := solution of A x = b (x sized to A's effective column count). From 20 unknowns on
// the sparse direct solve, below that dense elimination (whose failure shows as
// non-finite components, with a Success status).
CSparseMatrix::SolveStatus SolveNormalEquations(const CSparseMatrix& A, const CMatrix& b, CMatrix& x);

// The sparse direct solve at every size; the C runtime generator is re-seeded after the
// solve with a value drawn before it, so later draws do not depend on the solve.
CSparseMatrix::SolveStatus SolveNormalEquationsKeepSeed(const CSparseMatrix& A, const CMatrix& b,
                                                        CMatrix& x);

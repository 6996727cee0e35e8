#pragma once
// Dense matrix of doubles, stored column by column: element (r, c) is data[r + c*rows].
//
// Point sets use one point per column: row 0 is the vertical image coordinate (y),
// row 1 the horizontal one (x), an optional row of 1 makes them homogeneous.
//
// Shapes are not checked: callers keep them consistent and test numeric results
// with IsFinite().

class CMatrix
{
public:
    CMatrix() = default;
    CMatrix(int rows, int cols);
    CMatrix(const CMatrix& other);
    CMatrix(CMatrix&& other) noexcept;
    CMatrix& operator=(const CMatrix& other);
    CMatrix& operator=(CMatrix&& other) noexcept;
    ~CMatrix() { Free(); }

    // Storage and shape.
    void Resize(int rows, int cols);     // new zero matrix, old contents dropped
    void Free();                         // back to the empty 0 x 0 matrix
    void Reshape(int rows, int cols);    // shape only; rows*cols must stay the same
    void ToColumn();                     // (rows*cols) x 1, elements unchanged
    void SetZero();
    void SetIdentity();
    int ElementCount() const { return rows * cols; }

    // Element access.
    double Get(int row, int col) const { return data[row + col * rows]; }
    double& ElementPtr(int index) { return data[index]; }
    double operator[](int index) const { return data[index]; }

    // Blocks (bounds inclusive).
    CMatrix SubMatrix(int firstRow, int lastRow, int firstCol, int lastCol) const;
    CMatrix Row(int row) const;
    void SetSubMatrix(const CMatrix& source, int row, int col);

    // Element-wise arithmetic; the result has the shape of *this.
    CMatrix operator+(const CMatrix& b) const;
    CMatrix operator-(const CMatrix& b) const;
    CMatrix MulElements(const CMatrix& b) const;
    CMatrix DivElements(const CMatrix& b) const;
    CMatrix Negated() const;
    CMatrix Scaled(double s) const;
    CMatrix PowElements(double s) const;

    // Plain triple-loop product (see MatrixProduct for the BLAS route).
    CMatrix operator*(const CMatrix& b) const;

    CMatrix Transpose() const;
    CMatrix ColumnSums() const;
    double Sum() const;
    double Dot(const CMatrix& b) const;
    CMatrix ToHomogeneous() const;
    CMatrix FromHomogeneous() const;
    bool IsFinite() const;

    // Gaussian elimination with partial pivoting. A (n x n) and b (n x 1) are
    // overwritten with the triangular factor and the transformed right-hand side.
    // No singularity test: a zero pivot gives non-finite components.
    static CMatrix Solve(CMatrix& A, CMatrix& b);

    // Rotations (3x3). R = Rz(roll) * Ry(pitch) * Rx(yaw), axis 0 down, 1 right, 2 forward.
    static CMatrix RotationFromAngles(double yaw, double pitch, double roll);
    static void ToAngles(const CMatrix& R, double& yaw, double& pitch, double& roll);
    void ToAngles(double& yaw, double& pitch, double& roll) const { ToAngles(*this, yaw, pitch, roll); }
    // Rotation vector: axis = direction of (x, y, z), angle = its length.
    static CMatrix RotationFromComponents(double x, double y, double z);
    static CMatrix RotationFromVector(const CMatrix& v);
    // Fills the rotation vector of R and returns the angle in [0, pi].
    static double ToRotationVector(const CMatrix& R, double& x, double& y, double& z);
    double ToRotationVector(double& x, double& y, double& z) const { return ToRotationVector(*this, x, y, z); }
    // Rotation turning unit vector a onto unit vector b about a x b (a, b not parallel).
    static CMatrix RotationBetween(const CMatrix& a, const CMatrix& b);
    // Cofactor inverse; a singular matrix gives non-finite elements.
    static CMatrix Inverse3x3(const CMatrix& M);
    CMatrix Inverse3x3() const { return Inverse3x3(*this); }

    double* data = nullptr;
    int rows = 0;
    int cols = 0;
};

// Writable reference to element (row, col).
inline double& MatrixElementAt(CMatrix& m, int row, int col) { return m.data[row + col * m.rows]; }

// rows x 1 copy of a column.
CMatrix MatrixColumn(const CMatrix& m, int col);

// A*B through the BLAS general product.
CMatrix MatrixProduct(const CMatrix& A, const CMatrix& B);

// Element-wise product through a vectorised multiply over the elements of A.
CMatrix MatrixElementwiseProduct(const CMatrix& A, const CMatrix& B);

// Each column (a, b, c) of a 3 x N line set divided by sqrt(a^2 + b^2) (rounded to
// single precision), so that a*x + b*y + c is the signed distance of (x, y).
CMatrix MatrixNormaliseLines(const CMatrix& L);

// A = U * S * VT through LAPACK (all singular vectors). U is m x m, S m x n with the
// singular values in descending order on its diagonal, VT n x n. A is unchanged.
// Returns false when the decomposition did not succeed (outputs then unspecified).
bool MatrixSvd(const CMatrix& A, CMatrix& U, CMatrix& S, CMatrix& VT);

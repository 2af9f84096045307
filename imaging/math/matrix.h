// Dense double-precision matrix and vector of the engines, with the
// decompositions and solvers built on them.
//
// Both classes are small value types with deep-copy semantics. Elements are
// stored row-major: element (i, j) of a CMatrix is m_pData[i * m_nCols + j].
// No operation checks that operand shapes agree; each works over the shape
// stated for it and reads every operand with its own column count as stride.
//
// The decompositions report failure through the error state of the matrix
// they are called on (m_nError / m_szRoutine). Once set, the code stays set
// for the object's lifetime (a copy constructed from it starts at 0 again),
// and every later decomposition through that object returns it.
#pragma once

#include <cmath>

class CVector;

// The tag every vector carries. All vectors of the system carry
// VECTOR_TYPE_COLUMN (1); no operation interprets it.
enum enum_vector_type { VECTOR_TYPE_ROW = 0, VECTOR_TYPE_COLUMN = 1 };

class CMatrix {
 public:
  // Error codes held in m_nError, indexes of m_szError.
  enum { kNoError = 0, kSingular = 1, kNoConvergence = 2 };
  enum { kMessageSize = 100, kRoutineSize = 32 };

  CMatrix();
  CMatrix(int rows, int cols);
  CMatrix(int rows, int cols, double* src);
  CMatrix(const CMatrix& B);
  virtual ~CMatrix();

  CMatrix* Initialize();
  void SetSize(int rows, int cols);
  int GetRowSize() const { return m_nRows; }
  int GetColSize() const { return m_nCols; }
  int GetType() const { return static_cast<int>(m_nType); }
  double* GetData() { return m_pData; }
  const double* GetData() const { return m_pData; }

  // Element access (no bounds check): row pointer and element.
  double* operator[](int row) { return m_pData + row * m_nCols; }
  const double* operator[](int row) const { return m_pData + row * m_nCols; }
  double& operator()(int row, int col) { return m_pData[row * m_nCols + col]; }
  double operator()(int row, int col) const { return m_pData[row * m_nCols + col]; }

  void Evaluate(double* src);
  CMatrix* MakeZero();
  CMatrix* MakeUnit();
  CMatrix Transposed() const;
  CMatrix& Transpose();

  CMatrix* EqSum(const CMatrix& A, const CMatrix& B);
  CMatrix* EqDiff(const CMatrix& A, const CMatrix& B);
  CMatrix* EqProd(const CMatrix& A, const CMatrix& B);

  CMatrix operator+(const CMatrix& B) const;
  CMatrix operator-(const CMatrix& B) const;
  CMatrix operator*(const CMatrix& B) const;
  CMatrix operator-() const;
  CMatrix& operator=(double x);
  CMatrix& operator=(const CMatrix& B);
  CMatrix& operator+=(const CMatrix& B);
  CMatrix& operator-=(const CMatrix& B);
  CMatrix& operator*=(double x);
  CMatrix operator*(double x) const;
  CMatrix& operator/=(double x);
  CMatrix operator/(double x) const;
  CMatrix& operator*=(const CMatrix& B);
  bool operator==(const CMatrix& B) const;
  bool operator!=(const CMatrix& B) const { return !(*this == B); }
  CVector operator*(const CVector& v) const;

  // Scalar helpers; they use no matrix state.
  // (Inline: the decompositions call them in their innermost loops.)
  static double sqr(double x) { return x == 0.0 ? 0.0 : x * x; }
  // sqrt(a^2 + b^2) without destructive overflow or underflow.
  static double pythag(double a, double b) {
    const double p = std::fabs(a);
    const double q = std::fabs(b);
    if (p > q) return p * std::sqrt(1.0 + sqr(q / p));
    if (q == 0.0) return 0.0;
    return q * std::sqrt(1.0 + sqr(p / q));
  }
  // |a| with the sign of b (-0 counts as non-negative).
  static double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }
  static double Max(double a, double b) { return a > b ? a : b; }

  // Decompositions and solvers.
  int GaussJordan(CMatrix& a, CMatrix& b);
  int LUDecomposition(CMatrix& a, int* indx, double& d);
  int LUBackstitution(CMatrix& a, int* indx, CVector& b);
  double Determinant();
  CMatrix Inversed();
  CMatrix& Inverse();
  static int Jacobi(CMatrix& a, CVector& d, CMatrix& v);
  int SingularValueDecomposition(CMatrix& a, CVector& w, CMatrix& v);
  // The same without forming U (a is left overwritten): for callers that
  // need only the singular values and the right vectors.
  int SingularValueDecomposition(CMatrix& a, CVector& w, CMatrix& v, bool leftVectors);
  CVector SoluteEquation(CVector& b);
  CMatrix SVDInverse();

  double** m_pRows;
  double* m_pData;
  int m_nCols;
  int m_nRows;
  unsigned int m_nType;
  unsigned int m_nError;
  char m_szError[3][kMessageSize];
  char m_szRoutine[kRoutineSize];

 private:
  void Release();
  void SetError(unsigned int code, const char* routine);
  // The LU decomposition itself; false when this call met a row of zeros
  // (whatever the sticky error code of the receiver already was).
  bool Crout(CMatrix& a, int* indx, double& d);
  // Inverse of the receiver into R; false (R untouched) when the receiver
  // has a row of zeros.
  bool InvertInto(CMatrix& R);
};

class CVector {
 public:
  CVector();
  explicit CVector(int n, enum_vector_type t = VECTOR_TYPE_COLUMN);
  CVector(const CVector& b);
  virtual ~CVector();

  void SetSize(int n, enum_vector_type t = VECTOR_TYPE_COLUMN);
  int GetSize() const { return m_nSize; }
  int GetType() const { return static_cast<int>(m_eType); }
  double* GetData() { return m_pData; }
  const double* GetData() const { return m_pData; }
  double& operator[](int i) { return m_pData[i]; }
  double operator[](int i) const { return m_pData[i]; }

  double GetLength() const;
  CVector* Augment(int n);
  CVector GetSubvector(int n) const;

  CVector* EqSum(const CVector& a, const CVector& b);
  CVector* EqDiff(const CVector& a, const CVector& b);
  CVector* EqProd(const CMatrix& M, const CVector& v);
  void CrossProd(const CVector& a, const CVector& b);
  CMatrix Cross() const;
  CMatrix ExtProd(const CVector& a, const CVector& b) const;
  void Unitize();

  double operator*(const CVector& b) const;
  CVector operator-() const;
  CVector& operator=(double x);
  CVector& operator=(const CVector& b);
  CVector& operator+=(const CVector& b);
  CVector& operator-=(const CVector& b);
  CVector operator+(const CVector& b) const;
  CVector operator-(const CVector& b) const;
  CVector& operator*=(double x);
  CVector operator*(double x) const;
  CVector& operator/=(double x);
  CVector operator/(double x) const;
  bool operator==(const CVector& b) const;
  bool operator!=(const CVector& b) const { return !(*this == b); }

  double* m_pData;
  int m_nSize;
  enum_vector_type m_eType;

 private:
  void Release();
};

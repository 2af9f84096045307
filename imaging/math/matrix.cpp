// CMatrix and CVector: storage, element-wise arithmetic and products.
#include "imaging/math/matrix.h"

#include <cmath>
#include <cstring>

namespace {

// Indexed by error code. The fixed row width matches m_szError, so the whole table can be copied
// in one step.
const char kErrorTexts[3][CMatrix::kMessageSize] = {
    "No error!", "Singular Matrix!", "No convergence in 30 SVD iterations"};

}  // namespace

// ---------------------------------------------------------------------------
// CMatrix: construction and storage

CMatrix::CMatrix()
    : m_pRows(nullptr), m_pData(nullptr), m_nCols(0), m_nRows(0), m_nType(0), m_nError(0) {
  // The routine name is only meaningful together with a non-zero error code;
  // keep it a valid empty text until then.
  m_szRoutine[0] = '\0';
  Initialize();
}

// Delegating to the default constructor first gives a valid empty object, so the destructor runs
// properly even if SetSize throws.
CMatrix::CMatrix(int rows, int cols) : CMatrix() { SetSize(rows, cols); }

CMatrix::CMatrix(int rows, int cols, double* src) : CMatrix(rows, cols) { Evaluate(src); }

CMatrix::CMatrix(const CMatrix& B) : CMatrix() {
  SetSize(B.m_nRows, B.m_nCols);
  if (m_pData != nullptr)
    std::memcpy(m_pData, B.m_pData, sizeof(double) * m_nRows * m_nCols);
  // Takes over the source's tag in place of the one SetSize derived from the shape; the assignment
  // operator keeps the derived one.
  m_nType = B.m_nType;
}

CMatrix::~CMatrix() { Release(); }

// The constructor runs this before any storage exists. The counts are not touched here.
CMatrix* CMatrix::Initialize() {
  m_pRows = nullptr;
  m_pData = nullptr;
  m_nType = 0;
  m_nError = 0;
  std::memcpy(m_szError, kErrorTexts, sizeof(m_szError));
  return this;
}

// The elements and the row table share one heap block: rows x cols doubles
// followed by the rows pointers (released together, as one array).
void CMatrix::Release() {
  // The block was allocated as unsigned char, so it must be deleted as that type. The row table
  // goes with it and is not freed separately.
  if (m_pData != nullptr) delete[] reinterpret_cast<unsigned char*>(m_pData);
  m_pData = nullptr;
  m_pRows = nullptr;
}

// Old elements are discarded even when the shape stays the same; the new ones start at zero.
void CMatrix::SetSize(int rows, int cols) {
  Release();
  // Empty until the new storage is in place, so that a failed allocation
  // (which surfaces as std::bad_alloc) never leaves counts without storage.
  m_nRows = 0;
  m_nCols = 0;
  m_nType = 0;
  // Any count below 1 gives a 0 x 0 matrix without storage: SetSize(0, 5) leaves both counts 0.
  if (rows < 1 || cols < 1) return;
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // A 3 x 4 matrix takes 96 bytes of elements, then 3 pointers. With the doubles in front, the
  // table starts at a multiple of 8 bytes.
  unsigned char* block = new unsigned char[count * sizeof(double) + rows * sizeof(double*)];
  std::memset(block, 0, count * sizeof(double));
  double* data = reinterpret_cast<double*>(block);
  double** table = reinterpret_cast<double**>(block + count * sizeof(double));
  // For 3 x 4, table[2] points at data + 8, the start of the third row.
  for (int i = 0; i < rows; ++i) table[i] = data + static_cast<size_t>(i) * cols;
  m_pData = data;
  m_pRows = table;
  m_nRows = rows;
  m_nCols = cols;
  m_nType = rows == cols ? 1u : 0u;
}

// Reads rows x cols values from src in row-major order and copies them; the shape must be set
// beforehand.
void CMatrix::Evaluate(double* src) {
  const int n = m_nRows * m_nCols;
  for (int i = 0; i < n; ++i) m_pData[i] = src[i];
}

CMatrix* CMatrix::MakeZero() {
  const int n = m_nRows * m_nCols;
  for (int i = 0; i < n; ++i) m_pData[i] = 0.0;
  return this;
}

CMatrix* CMatrix::MakeUnit() {
  // Row by row: 1 on the diagonal, 0 elsewhere. Rows below the last column
  // (a tall matrix) have no diagonal element and become all zero: [I; 0].
  for (int i = 0; i < m_nRows; ++i) {
    double* row = m_pData + i * m_nCols;
    for (int j = 0; j < m_nCols; ++j) row[j] = 0.0;
    if (i < m_nCols) row[i] = 1.0;
  }
  return this;
}

// The result's stride is this matrix's row count. In a 2 x 3 matrix, element (0, 2) at index 2
// moves to (2, 0) at index 2 * 2 + 0 = 4.
CMatrix CMatrix::Transposed() const {
  CMatrix T(m_nCols, m_nRows);
  for (int i = 0; i < m_nRows; ++i)
    for (int j = 0; j < m_nCols; ++j) T.m_pData[j * m_nRows + i] = m_pData[i * m_nCols + j];
  return T;
}

// Goes through a temporary, because a rectangular matrix changes its stride. The error code of
// this object survives, as assignment does not touch it.
CMatrix& CMatrix::Transpose() {
  *this = Transposed();
  return *this;
}

// ---------------------------------------------------------------------------
// CMatrix: arithmetic

CMatrix* CMatrix::EqSum(const CMatrix& A, const CMatrix& B) {
  // The receiver's shape sets the range, so it must be sized beforehand. A or B may be the
  // receiver: each element depends on the same position alone.
  for (int i = 0; i < m_nRows; ++i)
    for (int j = 0; j < m_nCols; ++j)
      m_pData[i * m_nCols + j] = A.m_pData[i * A.m_nCols + j] + B.m_pData[i * B.m_nCols + j];
  return this;
}

CMatrix* CMatrix::EqDiff(const CMatrix& A, const CMatrix& B) {
  for (int i = 0; i < m_nRows; ++i)
    for (int j = 0; j < m_nCols; ++j)
      m_pData[i * m_nCols + j] = A.m_pData[i * A.m_nCols + j] - B.m_pData[i * B.m_nCols + j];
  return this;
}

// The receiver is not resized: for a 2 x 3 by 3 x 4 product it must already be 2 x 4. A's column
// count sets the length of each sum.
CMatrix* CMatrix::EqProd(const CMatrix& A, const CMatrix& B) {
  // A product written into one of its own operands would read elements it
  // has already overwritten: form it from copies in that case.
  if (&A == this || &B == this) {
    const CMatrix Ac(A);
    const CMatrix Bc(B);
    // Neither copy is the receiver, so the nested call goes straight to the loops.
    return EqProd(Ac, Bc);
  }
  const int inner = A.m_nCols;
  for (int i = 0; i < m_nRows; ++i) {
    const double* arow = A.m_pData + i * inner;
    for (int j = 0; j < m_nCols; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += arow[k] * B.m_pData[k * B.m_nCols + j];
      m_pData[i * m_nCols + j] = sum;
    }
  }
  return this;
}

CMatrix CMatrix::operator+(const CMatrix& B) const {
  // The copy supplies the shape that EqSum works over; its values are then overwritten.
  CMatrix R(*this);
  R.EqSum(*this, B);
  return R;
}

CMatrix CMatrix::operator-(const CMatrix& B) const {
  CMatrix R(*this);
  R.EqDiff(*this, B);
  return R;
}

CMatrix CMatrix::operator*(const CMatrix& B) const {
  CMatrix R(m_nRows, B.m_nCols);
  R.EqProd(*this, B);
  return R;
}

CMatrix CMatrix::operator-() const {
  CMatrix R(m_nRows, m_nCols);
  const int n = m_nRows * m_nCols;
  // A zero element turns into -0.0, which operator== tells apart from 0.0.
  for (int i = 0; i < n; ++i) R.m_pData[i] = -m_pData[i];
  return R;
}

CMatrix& CMatrix::operator=(double x) {
  // -0.0 compares equal to 0.0, so this stores +0.0 for either, and the fill matches MakeZero byte
  // for byte.
  const double value = x == 0.0 ? 0.0 : x;
  const int n = m_nRows * m_nCols;
  for (int i = 0; i < n; ++i) m_pData[i] = value;
  return *this;
}

// Elements and shape are taken over, but not the error state: a code already set here stays.
CMatrix& CMatrix::operator=(const CMatrix& B) {
  // Assigning an object to itself changes nothing (resizing first would
  // free the source).
  if (&B == this) return *this;
  SetSize(B.m_nRows, B.m_nCols);
  if (m_pData != nullptr)
    std::memcpy(m_pData, B.m_pData, sizeof(double) * m_nRows * m_nCols);
  return *this;
}

CMatrix& CMatrix::operator+=(const CMatrix& B) {
  EqSum(*this, B);
  return *this;
}

CMatrix& CMatrix::operator-=(const CMatrix& B) {
  EqDiff(*this, B);
  return *this;
}

CMatrix& CMatrix::operator*=(double x) {
  const int n = m_nRows * m_nCols;
  for (int i = 0; i < n; ++i) m_pData[i] *= x;
  return *this;
}

CMatrix CMatrix::operator*(double x) const {
  CMatrix R(*this);
  R *= x;
  return R;
}

CMatrix& CMatrix::operator/=(double x) {
  const int n = m_nRows * m_nCols;
  // There is no test for x == 0; the elements then become infinite or NaN by the usual
  // floating-point rules.
  for (int i = 0; i < n; ++i) m_pData[i] /= x;
  return *this;
}

CMatrix CMatrix::operator/(double x) const {
  CMatrix R(*this);
  R /= x;
  return R;
}

// The receiver takes the product's shape, so the factors are read from the copy C while the
// receiver is resized and overwritten.
CMatrix& CMatrix::operator*=(const CMatrix& B) {
  const CMatrix C(*this);
  // this *= this multiplies by the original contents, which C keeps.
  const CMatrix& Bs = (&B == this) ? C : B;
  // A square right factor keeps the column count, so the storage is reused. For 2 x 3 times 3 x 4
  // the receiver becomes 2 x 4.
  if (Bs.m_nCols != Bs.m_nRows) SetSize(C.m_nRows, Bs.m_nCols);
  const int inner = C.m_nCols;
  const int cols = Bs.m_nCols;
  for (int i = 0; i < C.m_nRows; ++i) {
    for (int j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (int k = 0; k < inner; ++k) sum += C.m_pData[i * inner + k] * Bs.m_pData[k * cols + j];
      m_pData[i * m_nCols + j] = sum;
    }
  }
  return *this;
}

// Compares bytes, not values: 0.0 and -0.0 differ, while NaNs with the same bits are equal. Tag
// and error state play no part.
bool CMatrix::operator==(const CMatrix& B) const {
  if (m_nRows != B.m_nRows || m_nCols != B.m_nCols) return false;
  // Empty matrices have no storage, so they are settled before memcmp would get null pointers.
  if (m_nRows == 0 || m_nCols == 0) return true;
  return std::memcmp(m_pData, B.m_pData, sizeof(double) * m_nRows * m_nCols) == 0;
}

CVector CMatrix::operator*(const CVector& v) const {
  // The result has one element per row; v must hold at least as many elements as this matrix has
  // columns.
  CVector r(m_nRows, VECTOR_TYPE_COLUMN);
  r.EqProd(*this, v);
  return r;
}

// ---------------------------------------------------------------------------
// CVector

CVector::CVector() : m_pData(nullptr), m_nSize(0), m_eType(VECTOR_TYPE_COLUMN) {}

CVector::CVector(int n, enum_vector_type t) : CVector() { SetSize(n, t); }

// Keeps the source's tag, unlike assignment, which sets the column tag.
CVector::CVector(const CVector& b) : CVector() {
  SetSize(b.m_nSize, b.m_eType);
  for (int i = 0; i < m_nSize; ++i) m_pData[i] = b.m_pData[i];
}

CVector::~CVector() { Release(); }

void CVector::Release() {
  delete[] m_pData;
  m_pData = nullptr;
}

// A count of zero or less is stored as given, without storage. The loops over m_nSize then do
// nothing.
void CVector::SetSize(int n, enum_vector_type t) {
  m_eType = t;
  Release();
  // No storage until the allocation has succeeded.
  m_nSize = n > 0 ? 0 : n;
  if (n > 0) {
    // The empty parentheses set the new elements to zero.
    m_pData = new double[n]();
    m_nSize = n;
  }
}

// Sums plain squares without scaling, so very large elements can overflow. (3, 4) gives sqrt(25) =
// 5, and an empty vector 0.
double CVector::GetLength() const {
  double s = 0.0;
  for (int i = 0; i < m_nSize; ++i) s += m_pData[i] * m_pData[i];
  return std::sqrt(s);
}

// Appends n zeros: size 3 with n = 2 becomes 5. A negative size counts too, so -2 with n = 5 gives
// 3 zeros.
CVector* CVector::Augment(int n) {
  if (n <= 0) return this;
  // The count grows by n; the old elements (none for a negative count) go
  // to the front of the new storage.
  const int old = m_nSize > 0 ? m_nSize : 0;
  const int count = m_nSize + n;
  // Allocated before the old storage is deleted, so the vector is unchanged if the allocation
  // throws.
  double* data = count > 0 ? new double[count]() : nullptr;
  for (int i = 0; i < old; ++i) data[i] = m_pData[i];
  delete[] m_pData;
  m_pData = data;
  m_nSize = count;
  return this;
}

CVector CVector::GetSubvector(int n) const {
  // A request beyond the end is not padded: n = 5 on 3 elements returns those 3.
  if (n >= m_nSize) {
    CVector r(*this);
    r.m_eType = VECTOR_TYPE_COLUMN;
    return r;
  }
  if (n <= 0) return CVector();
  CVector r(n, VECTOR_TYPE_COLUMN);
  for (int i = 0; i < n; ++i) r.m_pData[i] = m_pData[i];
  return r;
}

CVector* CVector::EqSum(const CVector& a, const CVector& b) {
  for (int i = 0; i < m_nSize; ++i) m_pData[i] = a.m_pData[i] + b.m_pData[i];
  return this;
}

CVector* CVector::EqDiff(const CVector& a, const CVector& b) {
  for (int i = 0; i < m_nSize; ++i) m_pData[i] = a.m_pData[i] - b.m_pData[i];
  return this;
}

// The receiver is not resized and must hold at least M.m_nRows elements; any beyond those keep
// their values.
CVector* CVector::EqProd(const CMatrix& M, const CVector& v) {
  // Writing M x v into v itself would read overwritten elements.
  if (&v == this) {
    const CVector vc(v);
    return EqProd(M, vc);
  }
  const int cols = M.m_nCols;
  for (int i = 0; i < M.m_nRows; ++i) {
    const double* row = M.m_pData + i * cols;
    double sum = 0.0;
    for (int k = 0; k < cols; ++k) sum += row[k] * v.m_pData[k];
    m_pData[i] = sum;
  }
  return this;
}

// Both operands need at least 3 elements. (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
void CVector::CrossProd(const CVector& a, const CVector& b) {
  // Read both operands before resizing: either may be this vector.
  const double a0 = a.m_pData[0], a1 = a.m_pData[1], a2 = a.m_pData[2];
  const double b0 = b.m_pData[0], b1 = b.m_pData[1], b2 = b.m_pData[2];
  SetSize(3, VECTOR_TYPE_COLUMN);
  m_pData[0] = a1 * b2 - a2 * b1;
  m_pData[1] = a2 * b0 - a0 * b2;
  m_pData[2] = a0 * b1 - a1 * b0;
}

// Builds the skew-symmetric matrix whose product with v is the cross product of this vector and v.
// For (1, 2, 3) the rows are (0, -3, 2), (3, 0, -1) and (-2, 1, 0).
CMatrix CVector::Cross() const {
  CMatrix M(3, 3);
  double* m = M.m_pData;
  m[0] = 0.0;
  m[1] = -m_pData[2];
  m[2] = m_pData[1];
  m[3] = m_pData[2];
  m[4] = 0.0;
  m[5] = -m_pData[0];
  m[6] = -m_pData[1];
  m[7] = m_pData[0];
  m[8] = 0.0;
  return M;
}

// Uses the two arguments and nothing of the receiver. (1, 2) and (3, 4, 5) give the rows (3, 4, 5)
// and (6, 8, 10).
CMatrix CVector::ExtProd(const CVector& a, const CVector& b) const {
  CMatrix M(a.m_nSize, b.m_nSize);
  for (int i = 0; i < M.m_nRows; ++i)
    for (int j = 0; j < M.m_nCols; ++j) M.m_pData[i * M.m_nCols + j] = a.m_pData[i] * b.m_pData[j];
  return M;
}

void CVector::Unitize() {
  double s = 0.0;
  for (int i = 0; i < m_nSize; ++i) s += m_pData[i] * m_pData[i];
  // A zero vector has no direction and stays as it is, which also avoids dividing by 0. (3, 4)
  // becomes (0.6, 0.8).
  if (s > 0.0) {
    const double len = std::sqrt(s);
    for (int i = 0; i < m_nSize; ++i) m_pData[i] /= len;
  }
}

// The receiver's size sets the range, so b must be at least as long.
double CVector::operator*(const CVector& b) const {
  double s = 0.0;
  for (int i = 0; i < m_nSize; ++i) s += m_pData[i] * b.m_pData[i];
  return s;
}

CVector CVector::operator-() const {
  CVector r(m_nSize, VECTOR_TYPE_COLUMN);
  for (int i = 0; i < m_nSize; ++i) r.m_pData[i] = -m_pData[i];
  return r;
}

CVector& CVector::operator=(double x) {
  const double value = x == 0.0 ? 0.0 : x;
  for (int i = 0; i < m_nSize; ++i) m_pData[i] = value;
  return *this;
}

CVector& CVector::operator=(const CVector& b) {
  // Assigning a vector to itself changes nothing (resizing first would free
  // the source).
  if (&b == this) return *this;
  SetSize(b.m_nSize, VECTOR_TYPE_COLUMN);
  for (int i = 0; i < m_nSize; ++i) m_pData[i] = b.m_pData[i];
  return *this;
}

CVector& CVector::operator+=(const CVector& b) {
  // The receiver is also an operand, which works because each sum reads and writes the same index;
  // v += v doubles v.
  EqSum(*this, b);
  return *this;
}

CVector& CVector::operator-=(const CVector& b) {
  EqDiff(*this, b);
  return *this;
}

CVector CVector::operator+(const CVector& b) const {
  CVector r(*this);
  r += b;
  return r;
}

CVector CVector::operator-(const CVector& b) const {
  CVector r(*this);
  r -= b;
  return r;
}

CVector& CVector::operator*=(double x) {
  for (int i = 0; i < m_nSize; ++i) m_pData[i] *= x;
  return *this;
}

CVector CVector::operator*(double x) const {
  CVector r(*this);
  r *= x;
  return r;
}

CVector& CVector::operator/=(double x) {
  // Dividing each element rounds once; multiplying by 1 / x would round twice and could change the
  // last bit.
  for (int i = 0; i < m_nSize; ++i) m_pData[i] /= x;
  return *this;
}

CVector CVector::operator/(double x) const {
  CVector r(*this);
  r /= x;
  return r;
}

// Compares size and element bytes, so 0.0 and -0.0 differ; the tag is not compared.
bool CVector::operator==(const CVector& b) const {
  if (m_nSize != b.m_nSize) return false;
  // Sizes can be negative here, and such a size would turn into a huge byte count in memcmp.
  if (m_nSize <= 0) return true;
  return std::memcmp(m_pData, b.m_pData, sizeof(double) * m_nSize) == 0;
}

// Dense linear algebra on CMatrix: Gauss-Jordan elimination, Crout's LU
// decomposition with back substitution, determinant and inverse, the cyclic
// Jacobi eigenvalue iteration, the Golub-Reinsch singular value
// decomposition and the least-squares solver and pseudo-inverse built on it.
//
// Failures are reported through the receiver's sticky error state.
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "imaging/math/householder_kernels.h"
#include "imaging/math/matrix.h"

namespace {

// Per-call work array: on the stack for the small systems of the geometry
// code (3 x 3 transforms, 8 x 9 and 9 x 9 homography systems), on the heap
// beyond that.
template <typename T, int kInline = 16>
class WorkArray {
 public:
  explicit WorkArray(int n) : p_(n <= kInline ? local_ : new T[n]) {}
  ~WorkArray() {
    if (p_ != local_) delete[] p_;
  }
  WorkArray(const WorkArray&) = delete;
  WorkArray& operator=(const WorkArray&) = delete;
  T* get() { return p_; }
  T& operator[](int i) { return p_[i]; }

 private:
  T local_[kInline];
  T* p_;
};

}  // namespace

void CMatrix::SetError(unsigned int code, const char* routine) {
  m_nError = code;
  std::strncpy(m_szRoutine, routine, sizeof(m_szRoutine) - 1);
  m_szRoutine[sizeof(m_szRoutine) - 1] = '\0';
}

// ---------------------------------------------------------------------------
// Gauss-Jordan elimination with full pivoting

int CMatrix::GaussJordan(CMatrix& a, CMatrix& b) {
  const int n = a.m_nRows;
  const int m = b.m_nCols;
  const int as = a.m_nCols;
  const int bs = b.m_nCols;
  double* A = a.m_pData;
  double* B = b.m_pData;
  std::unique_ptr<int[]> ipiv(new int[n > 0 ? n : 1]());
  std::unique_ptr<int[]> indxr(new int[n > 0 ? n : 1]());
  std::unique_ptr<int[]> indxc(new int[n > 0 ? n : 1]());

  for (int step = 0; step < n; ++step) {
    double big = 0.0;
    int irow = 0, icol = 0;
    for (int r = 0; r < n; ++r) {
      if (ipiv[r] == 1) continue;
      for (int c = 0; c < n; ++c) {
        if (ipiv[c] == 0) {
          const double v = std::fabs(A[r * as + c]);
          if (v >= big) {
            big = v;
            irow = r;
            icol = c;
          }
        } else if (ipiv[c] > 1) {
          SetError(kSingular, "GaussJordan");
          return 1;
        }
      }
    }
    ++ipiv[icol];
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(A[irow * as + l], A[icol * as + l]);
      for (int l = 0; l < m; ++l) std::swap(B[irow * bs + l], B[icol * bs + l]);
    }
    const int p = icol;
    indxr[step] = irow;
    indxc[step] = icol;
    if (A[p * as + p] == 0.0) {
      SetError(kSingular, "GaussJordan");
      return 1;
    }
    const double pivinv = 1.0 / A[p * as + p];
    A[p * as + p] = 1.0;
    for (int l = 0; l < n; ++l) A[p * as + l] *= pivinv;
    for (int l = 0; l < m; ++l) B[p * bs + l] *= pivinv;
    for (int row = 0; row < n; ++row) {
      if (row == p) continue;
      const double f = A[row * as + p];
      A[row * as + p] = 0.0;
      for (int l = 0; l < n; ++l) A[row * as + l] -= A[p * as + l] * f;
      for (int l = 0; l < m; ++l) B[row * bs + l] -= B[p * bs + l] * f;
    }
  }
  for (int step = n - 1; step >= 0; --step) {
    if (indxr[step] == indxc[step]) continue;
    for (int k = 0; k < n; ++k) std::swap(A[k * as + indxr[step]], A[k * as + indxc[step]]);
  }
  return static_cast<int>(m_nError);
}

// ---------------------------------------------------------------------------
// LU decomposition (Crout, implicit partial pivoting) and back substitution

bool CMatrix::Crout(CMatrix& a, int* indx, double& d) {
  const int n = a.m_nCols;
  double* A = a.m_pData;
  d = 1.0;
  WorkArray<double> scale(n);
  // Scale factors of every row first, so that a failure changes nothing.
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) {
      const double t = std::fabs(A[i * n + j]);
      if (t > big) big = t;
    }
    if (big == 0.0) {
      SetError(kSingular, "LUDecomposition");
      return false;
    }
    scale[i] = 1.0 / big;
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double sum = A[i * n + j];
      for (int k = 0; k < i; ++k) sum -= A[i * n + k] * A[k * n + j];
      A[i * n + j] = sum;
    }
    double big = 0.0;
    int imax = j;
    for (int i = j; i < n; ++i) {
      double sum = A[i * n + j];
      for (int k = 0; k < j; ++k) sum -= A[i * n + k] * A[k * n + j];
      A[i * n + j] = sum;
      const double t = scale[i] * std::fabs(sum);
      if (t >= big) {
        big = t;
        imax = i;
      }
    }
    if (imax != j) {
      for (int k = 0; k < n; ++k) std::swap(A[imax * n + k], A[j * n + k]);
      d = -d;
      scale[imax] = scale[j];
    }
    indx[j] = imax;
    if (A[j * n + j] == 0.0) A[j * n + j] = 1e-20;
    if (j != n - 1) {
      const double inv = 1.0 / A[j * n + j];
      for (int i = j + 1; i < n; ++i) A[i * n + j] *= inv;
    }
  }
  return true;
}

int CMatrix::LUDecomposition(CMatrix& a, int* indx, double& d) {
  if (!Crout(a, indx, d)) return 1;
  return static_cast<int>(m_nError);
}

int CMatrix::LUBackstitution(CMatrix& a, int* indx, CVector& b) {
  const int n = a.m_nCols;
  const double* A = a.m_pData;
  double* x = b.m_pData;
  int first = -1;
  for (int i = 0; i < n; ++i) {
    const int q = indx[i];
    double sum = x[q];
    x[q] = x[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= A[i * n + j] * x[j];
    } else if (sum != 0.0) {
      first = i;
    }
    x[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = x[i];
    for (int j = i + 1; j < n; ++j) sum -= A[i * n + j] * x[j];
    x[i] = sum / A[i * n + i];
  }
  return static_cast<int>(m_nError);
}

double CMatrix::Determinant() {
  CMatrix C(*this);
  WorkArray<int> record(m_nRows);
  double d;
  // A row of zeros leaves C unchanged and d = 1, so the product below holds
  // that row's zero diagonal element.
  Crout(C, record.get(), d);
  double det = d;
  for (int i = 0; i < m_nRows; ++i) det *= C.m_pData[i * C.m_nCols + i];
  return det;
}

bool CMatrix::InvertInto(CMatrix& R) {
  WorkArray<int> record(m_nRows);
  CMatrix C(*this);
  double d;
  // A row of zeros stops the decomposition before the permutation record is
  // written; there is then no inverse to substitute for.
  if (!Crout(C, record.get(), d)) return false;
  R.SetSize(m_nRows, m_nCols);
  CVector e(m_nRows, VECTOR_TYPE_COLUMN);
  for (int i = 0; i < m_nCols; ++i) {
    e = 0.0;
    e[i] = 1.0;
    LUBackstitution(C, record.get(), e);
    for (int j = 0; j < m_nRows; ++j) R.m_pData[j * R.m_nCols + i] = e[j];
  }
  return true;
}

CMatrix CMatrix::Inversed() {
  CMatrix R;
  // Without an inverse the result is an empty matrix; the receiver carries
  // the "LUDecomposition" error.
  InvertInto(R);
  return R;
}

CMatrix& CMatrix::Inverse() {
  CMatrix R;
  // A matrix with a row of zeros is left as it was.
  if (InvertInto(R)) *this = R;
  return *this;
}

// ---------------------------------------------------------------------------
// Cyclic Jacobi iteration for symmetric matrices

int CMatrix::Jacobi(CMatrix& a, CVector& d, CMatrix& v) {
  const int n = a.m_nCols;
  double* A = a.m_pData;
  double* V = v.m_pData;
  const int vs = v.m_nCols;
  double* D = d.m_pData;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) V[i * vs + j] = i == j ? 1.0 : 0.0;
  std::unique_ptr<double[]> b(new double[n > 0 ? n : 1]);
  std::unique_ptr<double[]> z(new double[n > 0 ? n : 1]);
  for (int i = 0; i < n; ++i) {
    b[i] = D[i] = A[i * n + i];
    z[i] = 0.0;
  }
  auto rotate = [](double& x, double& y, double s, double tau) {
    const double g = x;
    const double h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  bool converged = false;
  for (int sweep = 0; sweep < 20; ++sweep) {
    double sm = 0.0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(A[p * n + q]);
    if (sm == 0.0) {
      converged = true;
      break;
    }
    const double tresh = sweep < 3 ? 0.2 * sm / (static_cast<double>(n) * n) : 0.0;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        double& apq = A[p * n + q];
        const double g = 100.0 * std::fabs(apq);
        if (sweep >= 4 && std::fabs(D[p]) + g == std::fabs(D[p]) &&
            std::fabs(D[q]) + g == std::fabs(D[q])) {
          apq = 0.0;
          continue;
        }
        if (!(std::fabs(apq) > tresh)) continue;
        double h = D[q] - D[p];
        double t;
        if (std::fabs(h) + g == std::fabs(h)) {
          t = apq / h;
        } else {
          const double theta = 0.5 * h / apq;
          t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0.0) t = -t;
        }
        const double c = 1.0 / std::sqrt(1.0 + t * t);
        const double s = t * c;
        const double tau = s / (1.0 + c);
        h = t * apq;
        z[p] -= h;
        z[q] += h;
        D[p] -= h;
        D[q] += h;
        apq = 0.0;
        for (int j = 0; j < p; ++j) rotate(A[j * n + p], A[j * n + q], s, tau);
        for (int j = p + 1; j < q; ++j) rotate(A[p * n + j], A[j * n + q], s, tau);
        for (int j = q + 1; j < n; ++j) rotate(A[p * n + j], A[q * n + j], s, tau);
        for (int j = 0; j < n; ++j) rotate(V[j * vs + p], V[j * vs + q], s, tau);
      }
    }
    for (int i = 0; i < n; ++i) {
      b[i] += z[i];
      D[i] = b[i];
      z[i] = 0.0;
    }
  }
  if (!converged) return 0;

  // Eigenvalues in descending order, eigenvectors with them.
  for (int i = 0; i < n - 1; ++i) {
    int k = i;
    double best = D[i];
    for (int j = i + 1; j < n; ++j) {
      if (D[j] >= best) {
        k = j;
        best = D[j];
      }
    }
    if (k != i) {
      D[k] = D[i];
      D[i] = best;
      for (int j = 0; j < n; ++j) std::swap(V[j * vs + i], V[j * vs + k]);
    }
  }
  // Each eigenvector keeps at least half (rounded up) of its components
  // non-negative.
  const int half = (n + 1) / 2;
  for (int c = 0; c < n; ++c) {
    int count = 0;
    for (int j = 0; j < n; ++j)
      if (V[j * vs + c] >= 0.0) ++count;
    if (count < half)
      for (int j = 0; j < n; ++j) V[j * vs + c] = -V[j * vs + c];
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Singular value decomposition (Golub-Reinsch)

int CMatrix::SingularValueDecomposition(CMatrix& a, CVector& w, CMatrix& v) {
  return SingularValueDecomposition(a, w, v, true);
}

// Without the left vectors, a is left holding the bidiagonal reduction
// instead of U: the singular values and V are the same bits either way, as
// nothing in their computation reads the left-hand transformations.
int CMatrix::SingularValueDecomposition(CMatrix& a, CVector& w, CMatrix& v, bool leftVectors) {
  const int m = a.m_nRows;
  const int n = a.m_nCols;
  WorkArray<double> ev(n);
  WorkArray<double> tv(n);
  w.SetSize(n, VECTOR_TYPE_COLUMN);
  v.SetSize(n, n);
  double* A = a.m_pData;
  double* W = w.m_pData;
  double* V = v.m_pData;
  double* e = ev.get();
  double* dots = tv.get();
  auto at = [A, n](int r, int c) -> double& { return A[r * n + c]; };
  auto vt = [V, n](int r, int c) -> double& { return V[r * n + c]; };

  double g = 0.0, scale = 0.0, anorm = 0.0;
  // The sum of |a(k, i)| for this column, when the previous row reflection
  // (the last to write the column) summed it as it went.
  double nextScale = 0.0;
  bool haveNextScale = false;
  int l = 0;
  // Householder reduction to upper bidiagonal form.
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    e[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    // The column reflection's update of the rows below row i waits for the
    // row reflection, so that both go down the rows in one pass: a row's
    // reflection reads only that row and row i, which are updated first.
    bool columnPending = false;
    double columnScale = 0.0;
    if (i < m) {
      if (haveNextScale) {
        scale = nextScale;
      } else {
        for (int k = i; k < m; ++k) scale += std::fabs(at(k, i));
      }
      if (scale != 0.0) {
        for (int k = i; k < m; ++k) {
          at(k, i) /= scale;
          s += at(k, i) * at(k, i);
        }
        const double f = at(i, i);
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        at(i, i) = f - g;
        // Column j's product with column i, then its update, for every
        // j > i: the products of all columns are summed in one pass down the
        // rows (each over k in order, as column by column) and the updates
        // made in a second pass. No column's product reads another updated
        // column, so the order of the passes changes nothing.
        for (int j = l; j < n; ++j) dots[j] = 0.0;
        fuse::math::ColumnDotsNeon(A, n, i, i, m, l, dots);
        for (int j = l; j < n; ++j) dots[j] /= h;
        // Row i's update, its element of column i scaled back after.
        fuse::math::ColumnUpdateNeon(A, n, i, i, i + 1, l, dots, scale);
        columnPending = true;
        columnScale = scale;
      }
    }
    haveNextScale = false;
    W[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    bool rowReflect = false;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(at(i, k));
      if (scale != 0.0) {
        for (int k = l; k < n; ++k) {
          at(i, k) /= scale;
          s += at(i, k) * at(i, k);
        }
        const double f = at(i, l);
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        at(i, l) = f - g;
        for (int k = l; k < n; ++k) e[k] = at(i, k) / h;
        rowReflect = true;
      }
    }
    // Every row below: the column update, then t = its product with row i
    // and t e added; the next column's scale summed down the updated rows.
    if (columnPending && rowReflect) {
      fuse::math::UpdateReflectNeon(A, n, i, i, l, l, m, dots, columnScale, e, &nextScale);
    } else if (columnPending) {
      fuse::math::ColumnUpdateNeon(A, n, i, l, m, l, dots, columnScale);
    } else if (rowReflect) {
      fuse::math::RowReflectNeon(A, n, i, l, l, m, e, &nextScale);
    }
    if (rowReflect) {
      haveNextScale = true;
      for (int k = l; k < n; ++k) at(i, k) *= scale;
    }
    anorm = Max(anorm, std::fabs(W[i]) + std::fabs(e[i]));
  }

  // Accumulation of the right-hand transformations.
  l = n;
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0.0) {
        for (int j = l; j < n; ++j) vt(j, i) = (at(i, j) / at(i, l)) / g;
        for (int j = l; j < n; ++j) {
          double t = 0.0;
          for (int k = l; k < n; ++k) t += at(i, k) * vt(k, j);
          for (int k = l; k < n; ++k) vt(k, j) += t * vt(k, i);
        }
      }
      for (int j = l; j < n; ++j) vt(i, j) = vt(j, i) = 0.0;
    }
    vt(i, i) = 1.0;
    g = e[i];
    l = i;
  }

  // Accumulation of the left-hand transformations.
  for (int i = (m < n ? m : n) - 1; leftVectors && i >= 0; --i) {
    l = i + 1;
    g = W[i];
    for (int j = l; j < n; ++j) at(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j < n; ++j) {
        double t = 0.0;
        for (int k = l; k < m; ++k) t += at(k, i) * at(k, j);
        const double f = (t / at(i, i)) * g;
        for (int k = i; k < m; ++k) at(k, j) += f * at(k, i);
      }
      for (int j = i; j < m; ++j) at(j, i) *= g;
    } else {
      for (int j = i; j < m; ++j) at(j, i) = 0.0;
    }
    at(i, i) += 1.0;
  }

  // Diagonalisation of the bidiagonal form by implicitly shifted QR.
  for (int k = n - 1; k >= 0; --k) {
    int passes = 30;
    for (;;) {
      bool cancel = true;
      for (l = k; l >= 0; --l) {
        // e[0] is always 0 and so always negligible; testing l = 0 by its
        // value alone would, with a NaN norm, go on to read w[-1].
        if (l == 0 || std::fabs(e[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        if (std::fabs(W[l - 1]) + anorm == anorm) break;
      }
      if (cancel) {
        const int nm = l - 1;
        double c = 0.0, sg = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = sg * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = W[i];
          double h = pythag(f, g);
          W[i] = h;
          h = 1.0 / h;
          c = g * h;
          sg = -f * h;
          for (int j = 0; leftVectors && j < m; ++j) {
            const double y = at(j, nm);
            const double zz = at(j, i);
            at(j, nm) = y * c + zz * sg;
            at(j, i) = zz * c - y * sg;
          }
        }
      }
      double z = W[k];
      if (l == k) {
        if (z < 0.0) {
          W[k] = -z;
          for (int j = 0; j < n; ++j) vt(j, k) = -vt(j, k);
        }
        break;
      }
      if (--passes == 0) {
        SetError(kNoConvergence, "SingularVlueDecomposition");
        return 2;
      }
      const int nm = k - 1;
      double x = W[l];
      double y = W[nm];
      g = e[nm];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = pythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
      double c = 1.0, sg = 1.0;
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = e[i];
        y = W[i];
        h = sg * g;
        g = c * g;
        z = pythag(f, h);
        e[j] = z;
        c = f / z;
        sg = h / z;
        f = x * c + g * sg;
        g = g * c - x * sg;
        h = y * sg;
        y = y * c;
        for (int jj = 0; jj < n; ++jj) {
          const double p = vt(jj, j);
          const double q = vt(jj, i);
          vt(jj, j) = p * c + q * sg;
          vt(jj, i) = q * c - p * sg;
        }
        z = pythag(f, h);
        W[j] = z;
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          sg = h * z;
        }
        f = c * g + sg * y;
        x = c * y - sg * g;
        for (int jj = 0; leftVectors && jj < m; ++jj) {
          const double p = at(jj, j);
          const double q = at(jj, i);
          at(jj, j) = p * c + q * sg;
          at(jj, i) = q * c - p * sg;
        }
      }
      e[l] = 0.0;
      e[k] = f;
      W[k] = x;
    }
  }
  return static_cast<int>(m_nError);
}

// ---------------------------------------------------------------------------
// Least squares and pseudo-inverse

CVector CMatrix::SoluteEquation(CVector& b) {
  const int n = m_nCols;
  CMatrix U(*this);
  CMatrix V(n, n);
  CMatrix W(n, n);
  CVector w(n, VECTOR_TYPE_COLUMN);
  CVector x;
  if (SingularValueDecomposition(U, w, V) != 0) return x;
  x.SetSize(n, VECTOR_TYPE_COLUMN);
  W = 0.0;
  for (int i = 0; i < n; ++i) W.m_pData[i * n + i] = 1.0 / w[i];
  x = ((V * W) * U.Transpose()) * b;
  return x;
}

CMatrix CMatrix::SVDInverse() {
  const int n = m_nCols;
  CMatrix U(*this);
  CMatrix V(n, n);
  CMatrix W(n, n);
  CVector w(n, VECTOR_TYPE_COLUMN);
  if (SingularValueDecomposition(U, w, V) != 0) return CMatrix();
  W = 0.0;
  for (int i = 0; i < n; ++i) W.m_pData[i * n + i] = 1.0 / w[i];
  return (V * W) * U.Transpose();
}

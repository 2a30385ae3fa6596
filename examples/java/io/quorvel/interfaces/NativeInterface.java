package io.quorvel.interfaces;

/**
 * The library's native methods. Each means what its namesake in os_yux.h does; a null string is an
 * empty text. The library binds to the names of this package and class.
 */
public final class NativeInterface {
  private NativeInterface() {}

  public static native void initializeZERIV(String library);

  public static native boolean isFunctionVersionAllowed();

  public static native void handleBeforeStart(
      String functionId, String functionName, String sourceIp, String requestId);

  public static native void handleBeforeComplete();

  public static native boolean handleIOFilter(String type, String input, String output);

  public static native boolean hasCodeInjection(String code);

  public static native boolean handleAPIFilter(
      String apiType, String data, String service, String action, String resource, String response);

  public static native boolean handleHTTPFilter(
      String httpType, String data, String method, String url, String port, String unused);
}

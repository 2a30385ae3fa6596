import io.quorvel.agent.Agent;
import java.io.FileInputStream;
import java.io.IOException;
import java.net.Socket;

/** See function.py. */
public class Function {
  static String handle(String event, String requestId) throws Exception {
    String verb = event.split(" ", 2)[0];
    String subject = event.split(" ", 2)[1];
    if (verb.equals("read")) {
      try (var file = new FileInputStream(subject)) {
        return new String(file.readAllBytes());
      }
    }
    if (verb.equals("connect")) {
      new Socket(subject, 443).close();
      return "connected";
    }
    var child = new ProcessBuilder(subject.split(" ")).inheritIO();
    if (verb.equals("shell")) child.command("/bin/sh", "-c", subject);
    if (verb.equals("run-bare")) child.environment().keySet().removeIf(name -> !name.equals("PATH"));
    return "status " + child.start().waitFor();
  }

  public static void main(String[] arguments) throws Exception {
    Agent.Handler handler = Agent.protect(Function::handle, arguments[0]);
    int number = 0;
    for (String line : new String(System.in.readAllBytes()).split("\n")) {
      String outcome;
      try {
        outcome = handler.handle(line, String.valueOf(number++));
      } catch (IOException | SecurityException error) {
        outcome = error.getMessage().contains("Permission denied") ? "EACCES" : error.getMessage();
      }
      System.out.print("=> " + outcome + "\n");
    }
  }
}
